// What the library says while it works, and where it goes. Library code never
// prints: it hands each message, as the programs print it, to the sink its
// caller gave. The programs' sink prints them where they always went; the
// Python module turns warnings into Python warnings; the server returns them
// with the result.
#pragma once

#include <functional>
#include <string>
#include <vector>

enum class mox_message {
    progress,  // with -V: what the run is doing (standard error)
    warning,   // what the user should know of the result (standard error)
    located,   // with -Vl: an epicentre's node (standard output)
};

// A sink: called with each message's kind and exact text. An empty one drops
// every message.
using mox_messages = std::function<void(mox_message, const std::string&)>;

// Formats a message as printf does and hands it to the sink, if any.
void MOX_say(const mox_messages& sink, mox_message kind, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Keeps the warnings for a caller that hands them on after the run (Python's
// warnings, a server's answer): one entry a line, the pieces of a line that
// mox prints in turn (a search and its outcome) joined, the blank line before
// it dropped. The sink refers to the keeper, which must outlive the run and
// stays where it is.
class mox_kept_warnings {
public:
    mox_kept_warnings() = default;
    mox_kept_warnings(const mox_kept_warnings&) = delete;
    mox_kept_warnings& operator=(const mox_kept_warnings&) = delete;

    mox_messages sink();
    // The lines kept, the last one also when it was left unfinished.
    std::vector<std::string> taken();
    // Every warning's text as mox prints it, in order: what stood before an
    // error on mox's standard error, for a caller that reports the error alone.
    const std::string& said() const { return said_; }

private:
    void flush();
    std::vector<std::string> lines_;
    std::string pending_;
    std::string said_;
};
