// Whole runs of mox on tiny arbitrary grids, so that the slowness model and
// the solver meet NaN, infinities, denormals, depths of micrometres and of
// 1e38, single nodes, poles and seams, with the options that change a run.
//
// Input, byte by byte:
//   flags: bit 0 pixel registration, bit 1 2-byte file, bit 2 -S, bit 3 -I,
//          bit 4 -B, bit 5 -R, bit 6 the file in the other byte order,
//          bit 7 raw geometry (else one of the shapes below)
//   nx - 1 and ny - 1 (each taken modulo 12)
//   shape, or with raw geometry x_min, y_min, x_inc, y_inc as doubles
//   epicentre: a mode byte (bits 0-1 where, bits 4-5 -V or -Vl), then what
//          the mode needs
//   region (with -R): four bytes, fractions of the grid's width and height
//   -S: two bytes choosing a radius and a depth
//   then one value per node: a byte below 16 picks a special value, 16-127 a
//   plain depth, 128 and above takes the raw value from the next bytes.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/numeric.h"
#include "tests/common/test_files.h"
#include "tests/fuzz/fixtures.h"
#include "tests/fuzz/harness.h"

FUZZ_MEMORY_CAP_MB(32);

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_work_dir();
    return 0;
}

namespace {

struct shape {
    double x_min, x_max, y_min, y_max;
};

const shape shapes[] = {
    {-180, 180, -90, 90},      // the globe, both poles
    {0, 360, -80, 80},         // the globe without poles
    {140, 160, -10, 10},       // a region
    {170, 190, 60, 90},        // across the date line up to the north pole
    {-180, 180, -100, 100},    // past the poles
    {10, 10.00001, 0, 0.00001},  // cells of about a micrometre of arc
    {-1e6, 1e6, -90, 90},      // a very wide grid
    {359.5, 360.5, -0.5, 0.5},  // on the seam
};

const float specials[16] = {
    NAN, INFINITY, -INFINITY, 0.0f, -0.0f, 100.0f, -1e-40f /* denormal */, -1.4e-45f /* smallest */,
    -1e-6f /* a micrometre */, -1e38f, -FLT_MAX, -1.0f, -5000.0f, 1e-40f, -1e-30f, -11000.0f,
};

std::string number(double v)
{
    char b[64];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_bytes in{data, size};
    const uint8_t flags = in.byte();
    const int node_offset = flags & 1;
    const bool short_file = flags & 2, substitute = flags & 4, short_out = flags & 8, no_normalize = flags & 16,
               region = flags & 32, swapped = flags & 64, raw = flags & 128;
    const int nx = 1 + in.byte() % 12, ny = 1 + in.byte() % 12;
    const int gx = nx - (node_offset == 0 ? 1 : 0), gy = ny - (node_offset == 0 ? 1 : 0);

    grid_header h{};
    h.nx = nx;
    h.ny = ny;
    h.node_offset = node_offset;
    h.z_scale_factor = 1.0;
    if (raw) {
        h.x_min = in.f64();
        h.y_min = in.f64();
        h.x_inc = in.f64();
        h.y_inc = in.f64();
        h.x_max = h.x_min + gx * h.x_inc;
        h.y_max = h.y_min + gy * h.y_inc;
    } else {
        const shape& s = shapes[in.byte() % (sizeof shapes / sizeof shapes[0])];
        h.x_min = s.x_min;
        h.x_max = s.x_max;
        h.y_min = s.y_min;
        h.y_max = s.y_max;
        h.x_inc = (s.x_max - s.x_min) / (gx > 0 ? gx : 1);
        h.y_inc = (s.y_max - s.y_min) / (gy > 0 ? gy : 1);
    }

    // The epicentre: on a node, at a pole, on the seam, or raw coordinates.
    const uint8_t epi = in.byte();
    double lon, lat;
    switch (epi & 3) {
    case 0: {
        const int i = in.byte() % nx, j = in.byte() % ny;
        lon = h.x_min + (i + 0.5 * node_offset) * h.x_inc;
        lat = h.y_max - (j + 0.5 * node_offset) * h.y_inc;
        break;
    }
    case 1:
        lon = h.x_min + in.byte() * (h.x_max - h.x_min) / 255.0;
        lat = epi & 4 ? -90.0 : 90.0;
        break;
    case 2:
        lon = epi & 4 ? h.x_max : h.x_min;
        lon += epi & 8 ? 360.0 : 0.0;
        lat = h.y_min + in.byte() * (h.y_max - h.y_min) / 255.0;
        break;
    default:
        lon = in.f64();
        lat = in.f64();
        break;
    }

    std::vector<std::string> words = {"mox", short_file ? "grid.i2" : "grid.b", "-E" + number(lon) + "/" + number(lat),
                                      short_out ? "-Tout.i2" : "-Tout.b"};
    if (region) {
        double f[4];
        for (double& v : f) v = in.byte() / 255.0;
        const double w = h.x_min + f[0] * (h.x_max - h.x_min), e = w + f[1] * (h.x_max - w);
        const double s = h.y_min + f[2] * (h.y_max - h.y_min), n = s + f[3] * (h.y_max - s);
        words.push_back("-R" + number(w) + "/" + number(e) + "/" + number(s) + "/" + number(n));
    }
    if (substitute) {
        static const char* const radius[] = {"", "0", "0.5", "5", "100", "1e300", "nan", "-1"};
        static const char* const depth[] = {"", "/0", "/-1", "/-1e38", "/-4000", "/-inf", "/1", "/nan"};
        const uint8_t b = in.byte();
        words.push_back(std::string("-S") + radius[b & 7] + (b & 7 ? depth[(b >> 3) & 7] : ""));
    }
    if ((epi >> 4 & 3) == 1) words.push_back("-V");
    if ((epi >> 4 & 3) >= 2) words.push_back("-Vl");
    if (short_out) words.push_back("-I");
    if (no_normalize) words.push_back("-B");

    std::vector<float> fv;
    std::vector<int16_t> sv;
    for (int k = 0; k < nx * ny; ++k) {
        const uint8_t b = in.byte();
        if (short_file) {
            int16_t v;
            if (b < 16) {
                static const int16_t short_specials[16] = {32767, -32768, 0, 1, -1, 100, -32767, -2,
                                                           -5000, 32766, -10, -100, -4000, -8000, 5, -3};
                v = short_specials[b];
            } else if (b < 128) {
                v = static_cast<int16_t>(-(b - 15) * 50);
            } else {
                v = static_cast<int16_t>(in.byte() << 8 | in.byte());
            }
            sv.push_back(v);
        } else {
            float v;
            if (b < 16)
                v = specials[b];
            else if (b < 128)
                v = static_cast<float>(-(b - 15) * 50);
            else
                v = in.f32();
            fv.push_back(v);
        }
    }
    const std::vector<unsigned char> bytes = short_file ? grid_file_bytes(h, sv, swapped) : grid_file_bytes(h, fv, swapped);
    fuzz_write_file(short_file ? "grid.i2" : "grid.b", bytes.data(), bytes.size());

    fuzz_check_mox_run(std::move(words), short_out ? "out.i2" : "out.b", short_out);
    return 0;
}
