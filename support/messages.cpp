/*
 * Formats each message once into a string sized exactly to it, and keeps warnings as whole lines:
 * text gathers until it ends in a newline, then becomes one entry.
 */
#include "support/messages.h"

#include <cstdarg>
#include <cstdio>

void MOX_say(const mox_messages& sink, mox_message kind, const char* format, ...)
{
    if (!sink) return;
    std::va_list args;
    va_start(args, format);
    // vsnprintf consumes a va_list, so the length is measured on a copy and args stays fresh for
    // the real write.
    std::va_list probe;
    va_copy(probe, args);
    const int n = std::vsnprintf(nullptr, 0, format, probe);
    va_end(probe);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    // A string's terminator may be overwritten with another NUL.
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    sink(kind, text);
}

mox_messages mox_kept_warnings::sink()
{
    return [this](mox_message kind, const std::string& text) {
        if (kind != mox_message::warning) return;
        said_ += text;
        pending_ += text;
        if (!pending_.empty() && pending_.back() == '\n') flush();
    };
}

void mox_kept_warnings::flush()
{
    // Trims newlines at both ends, so "\nsearch… found\n" keeps "search… found"; newlines alone
    // keep nothing.
    const size_t first = pending_.find_first_not_of('\n');
    const size_t last = pending_.find_last_not_of('\n');
    if (first != std::string::npos) lines_.push_back(pending_.substr(first, last - first + 1));
    pending_.clear();
}

std::vector<std::string> mox_kept_warnings::taken()
{
    flush();
    std::vector<std::string> lines = std::move(lines_);
    // A moved-from vector's state is unspecified, so it is emptied before reuse.
    lines_.clear();
    return lines;
}
