#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into tests/fuzz/seeds/<target>/.

Run once when the input layouts change; the seeds are kept in the repository."""
import math
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def header(x_min, x_max, y_min, y_max, x_inc, y_inc, off, nx=None, ny=None, swap=False):
    g = 1 if off == 0 else 0
    if nx is None:
        nx = int(math.floor((x_max - x_min) / x_inc + 0.5)) + g
    if ny is None:
        ny = int(math.floor((y_max - y_min) / y_inc + 0.5)) + g
    e = '>' if swap else '<'
    b = struct.pack(e + 'iii', nx, ny, off)
    b += struct.pack(e + '10d', x_min, x_max, y_min, y_max, 0, 0, x_inc, y_inc, 1, 0)
    b += b'\0' * (80 * 4 + 320 + 160)
    assert len(b) == 892
    return b, nx, ny


def grid(x_min, x_max, y_min, y_max, inc, off, short=False, swap=False, values=None, rows=None):
    h, nx, ny = header(x_min, x_max, y_min, y_max, inc, inc, off, swap=swap)
    e = '>' if swap else '<'
    vals = values or [(-4000.0 if (i + j) % 5 else 50.0) for j in range(ny) for i in range(nx)]
    if rows is not None:
        vals = vals[:rows * nx]
    if short:
        return h + b''.join(struct.pack(e + 'h', max(-32768, min(32767, int(v)))) for v in vals)
    return h + b''.join(struct.pack(e + 'f', v) for v in vals)


def write(target, name, data):
    d = os.path.join(here, 'seeds', target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), 'wb') as f:
        f.write(data)


def region(w, e, s, n):
    return struct.pack('<4d', w, e, s, n)


# The loader: mode bit 0 floats, bit 1 a region.
write('fuzz_bathy', 'float_whole', b'\x01' + grid(0, 4, 0, 3, 1, 0))
write('fuzz_bathy', 'short_whole', b'\x00' + grid(0, 4, 0, 3, 1, 0, short=True))
write('fuzz_bathy', 'swapped_pixel', b'\x01' + grid(0, 4, 0, 3, 1, 1, swap=True))
write('fuzz_bathy', 'region', b'\x03' + region(1, 3, 0, 2) + grid(0, 4, 0, 3, 1, 0))
write('fuzz_bathy', 'global_seam', b'\x03' + region(150, 210, -60, 90) + grid(-180, 180, -90, 90, 30, 0))
write('fuzz_bathy', 'global_pixel', b'\x01' + grid(0, 360, -90, 90, 30, 1))
write('fuzz_bathy', 'rows_missing', b'\x01' + grid(0, 4, 0, 3, 1, 0, rows=2))
write('fuzz_bathy', 'header_only', b'\x01' + header(0, 4, 0, 3, 1, 1, 0)[0])
write('fuzz_bathy', 'header_only_fitted', b'\x05' + header(0, 4, 0, 3, 1, 1, 0)[0])
write('fuzz_bathy', 'region_fitted', b'\x06' + region(1, 3, 0, 2) + grid(0, 4, 0, 3, 1, 0, rows=2))
write('fuzz_bathy', 'short_header', b'\x01' + header(0, 4, 0, 3, 1, 1, 0)[0][:891])
write('fuzz_bathy', 'empty', b'\x01')
write('fuzz_bathy', 'one_node', b'\x01' + grid(5, 5, 5, 5, 1, 0))
write('fuzz_bathy', 'huge_count', b'\x01' + header(0, 1e9, 0, 1e9, 1, 1, 0)[0])
# One column of 8 million 2-byte values, fitted: 16 MB of file whose padded
# float grid passes the targets' memory cap of 32 MB, so that the loader
# takes its out-of-memory path (code 99).
column = header(0, 0, 0, 79.99999, 1, 1e-5, 0, nx=1, ny=8000000)[0]
write('fuzz_bathy', 'out_of_memory', b'\x04' + column)

# The travel-time reader: mode, three stations, the file.
st = bytes([128, 128, 0, 0, 255, 30])
write('fuzz_read_times', 'float', b'\x00' + st + grid(0, 4, 0, 3, 1, 0, values=[0.5 * k for k in range(20)]))
write('fuzz_read_times', 'short', b'\x01' + st + grid(0, 4, 0, 3, 1, 1, short=True, values=[float(k) for k in range(12)]))
write('fuzz_read_times', 'nan', b'\x00' + st + grid(0, 2, 0, 2, 1, 0, values=[float('nan')] * 8 + [1.0]))
write('fuzz_read_times', 'global', b'\x00' + st + grid(-180, 180, -90, 90, 45, 0))
write('fuzz_read_times', 'one_row', b'\x01' + st + grid(0, 4, 1, 1, 1, 0, short=True, values=[32767, 5, -32768, 7, 9]))
write('fuzz_read_times', 'truncated', b'\x00' + st + grid(0, 4, 0, 3, 1, 0, rows=1))
write('fuzz_read_times', 'truncated_fitted', b'\x03' + st + grid(0, 4, 0, 3, 1, 0, rows=1))
write('fuzz_read_times', 'out_of_memory', b'\x03' + st + column)

# The epicentre file: mode bits 0-1 grid, 2 -S, 3 -I, 4 -E first.
for name, mode, text in [
    ('plain', 0, b'0 0\n10 10\n'),
    ('dms', 1, b'170:30 10:15\n160W 5S\n'),
    ('region', 2, b'170 0\n-175 5 extra words\n'),
    ('poles', 0, b'0 90\n45 -90\n'),
    ('seam', 4, b'180 0\n-180 0\n540 0\n'),
    ('land_subst', 4, b'60 30\n'),
    ('one_token', 0, b'10\n'),
    ('long_token', 0, b'1' * 40 + b' 0\n'),
    ('long_line', 8, b'0 0 ' + b'x' * 600 + b'\n'),
    ('empty', 16, b''),
    ('binary', 0, bytes(range(256))),
]:
    write('fuzz_epicentre_file', name, bytes([mode]) + text)

# Station records: flags, -H count, the text.
stations = b'# comment\n> segment\n170 0 A\n-175 5\n185 -5 B c d\n10:30 -80:15\n1e308 0\nnan nan\n\n0:0:0 0W\n'
for name, mode, count, text in [
    ('plain', 0x00, 0, stations),
    ('distance_header', 0x03, 2, stations),
    ('latlon_verbose', 0x0c, 0, b'0 170\n5 -175 x\n'),
    ('pixel', 0x10, 0, stations),
    ('short', 0x21, 0, stations),
    ('short_wrong_type', 0xa0, 0, stations),
    ('float_as_short', 0x80, 0, stations),
    ('stdin', 0x41, 0, stations),
    ('negative_header', 0x02, 0xfe, stations),
    ('long_field', 0x00, 0, b'1' * 40 + b' 0\n'),
    ('long_line', 0x01, 0, b'170 0 ' + b'y' * 9000 + b'\n'),
    ('poles', 0x10, 0, b'0 90\n180 -90\n'),
    ('binary', 0x40, 0, bytes(range(256)) * 2),
]:
    write('fuzz_pick_records', name, bytes([mode, count]) + text)

# Command lines: program byte, NUL-separated arguments, two NULs, standard input.
def args(pick, words, stdin=None):
    b = bytes([1 if pick else 0]) + b'\0'.join(words)
    if stdin is not None:
        b += b'\0\0' + stdin
    return b

for name, pick, words, stdin in [
    ('mox_run', False, [b'g.b', b'-E0/0', b'-S'], None),
    ('mox_all', False, [b'r', b'-E170/0', b'-O1/2/2000/3/4/5.5', b'-R160/190/-10/10', b'-S2/-100', b'-Tx.b', b'-I', b'-B', b'-V'], None),
    ('mox_e', False, [b'p.b', b'-ee.txt', b'-Vl', b'-S'], None),
    ('mox_usage', False, [b'-'], None),
    ('mox_bad', False, [b'-X'], None),
    ('mox_two', False, [b'g.b', b'p.b'], None),
    ('mox_dir', False, [b'd.b', b'-E0/0'], None),
    ('mox_region_bad', False, [b'g.b', b'-E0/0', b'-R10/0/0/10'], None),
    ('mox_origin', False, [b'g.b', b'-E0/0', b'-O13/40/2000/25/61/70'], None),
    ('pick_file', True, [b's.txt', b'-Gtg.b', b'-D'], None),
    ('pick_stdin', True, [b'-Gtr.i2', b'-I', b'-H1', b'-:'], b'0 170\n5 180 x\n'),
    ('pick_none', True, [b'-D'], None),
    ('pick_bad', True, [b'-Gtg.b', b'-Q'], None),
    ('pick_missing', True, [b'nofile', b'-Gtg.b'], None),
]:
    write('fuzz_args', name, args(pick, words, stdin))

# Whole runs: see fuzz_mox_run.cpp for the layout.
def run(flags, nx, ny, geometry, epi, extra, values):
    return bytes([flags, nx - 1, ny - 1]) + geometry + epi + extra + values

deep = bytes([60] * 64)
write('fuzz_mox_run', 'globe', run(0x00, 7, 5, b'\x00', b'\x00\x03\x02', b'', deep))
write('fuzz_mox_run', 'pixel_globe', run(0x01, 6, 6, b'\x01', b'\x01\x10', b'', deep))
write('fuzz_mox_run', 'region_short', run(0x0a, 5, 5, b'\x02', b'\x00\x02\x02', b'', deep))
write('fuzz_mox_run', 'seam', run(0x04, 6, 4, b'\x03', b'\x02\x40', b'\x09', deep))
write('fuzz_mox_run', 'specials', run(0x00, 8, 8, b'\x02', b'\x00\x04\x04', b'', bytes(range(16)) * 4))
write('fuzz_mox_run', 'micrometres', run(0x10, 4, 4, b'\x05', b'\x00\x01\x01', b'', bytes([8]) * 16))
write('fuzz_mox_run', 'deep_1e38', run(0x08, 4, 4, b'\x02', b'\x00\x01\x01', b'', bytes([9, 10]) * 8))
write('fuzz_mox_run', 'denormal', run(0x08, 4, 4, b'\x02', b'\x00\x01\x01', b'', bytes([6, 7]) * 8))
write('fuzz_mox_run', 'single', run(0x00, 1, 1, b'\x02', b'\x00\x00\x00', b'', b'\x3c'))
write('fuzz_mox_run', 'region_opt', run(0x20, 8, 8, b'\x00', b'\x00\x04\x04', b'\x20\x80\x20\x80', deep))
write('fuzz_mox_run', 'raw', run(0x80, 4, 4, struct.pack('<4d', 10, 10, 0.5, 0.5), b'\x03' + struct.pack('<2d', 11, 11), b'', deep))
write('fuzz_mox_run', 'swapped', run(0x40, 5, 5, b'\x02', b'\x00\x02\x02', b'', deep))
write('fuzz_mox_run', 'raw_values', run(0x00, 3, 3, b'\x02', b'\x00\x01\x01', b'', (b'\x80' + struct.pack('<f', -3000.0)) * 9))

# netCDF grids, read from memory: mode (bits 0-1: none, "z", "elevation" or a
# raw name after it as length and bytes; bit 2: a region; bit 3: mox_pick's
# reader), then the file. The files are written by netCDF-C itself, through
# make_netcdf_seeds.c, which is compiled here (apt-get install libnetcdf-dev).
def netcdf_files():
    import shutil
    import subprocess
    import tempfile
    work = tempfile.mkdtemp()
    try:
        flags = subprocess.run(['pkg-config', '--cflags', '--libs', 'netcdf'], check=True, capture_output=True,
                               text=True).stdout.split()
        exe = os.path.join(work, 'make_netcdf_seeds')
        subprocess.run(['cc', '-O1', '-o', exe, os.path.join(here, 'make_netcdf_seeds.c')] + flags, check=True)
        subprocess.run([exe, work], check=True)
        files = {}
        for name in os.listdir(work):
            if name.endswith('.nc'):
                with open(os.path.join(work, name), 'rb') as f:
                    files[name[:-3]] = f.read()
        return files
    finally:
        shutil.rmtree(work)


def nc_mode(name=None, pick=False, reg=None):
    known = {None: 0, 'z': 1, 'elevation': 2}
    b = bytes([(known[name] if name in known else 3) | (4 if reg else 0) | (8 if pick else 0)])
    if name not in known:
        b += bytes([len(name)]) + name.encode()
    return b + (region(*reg) if reg else b'')


nc = netcdf_files()
for name, file, mode in [
    ('coards', 'cdf1_coards', nc_mode()),
    ('coards_z', 'cdf1_coards', nc_mode('z')),
    ('coards_region', 'cdf1_coards', nc_mode(reg=(1, 3, 1, 2))),
    ('coards_pick', 'cdf1_coards', nc_mode(pick=True)),
    ('coards_pixel', 'cdf1_coards_pixel', nc_mode()),
    ('coards_pixel_pick', 'cdf1_coards_pixel', nc_mode(pick=True)),
    ('gebco', 'cdf2_gebco', nc_mode('elevation')),
    ('gebco_region', 'cdf2_gebco', nc_mode('elevation', reg=(170.005, 170.02, -1.0, -0.99))),
    ('gebco_pick', 'cdf2_gebco', nc_mode(pick=True)),
    ('etopo', 'cdf5_etopo', nc_mode()),
    ('etopo_seam', 'cdf5_etopo', nc_mode(reg=(150, 210, -60, 60))),
    ('etopo_pick', 'cdf5_etopo', nc_mode('z', pick=True)),
    ('descending', 'cdf1_descending', nc_mode('Band1')),
    ('descending_pick', 'cdf1_descending', nc_mode(pick=True)),
    ('record', 'cdf1_record', nc_mode()),
    ('record_pick', 'cdf1_record', nc_mode(pick=True)),
    ('packed', 'nc4_packed', nc_mode()),
    ('packed_seam', 'nc4_packed', nc_mode('z', reg=(300, 405, -45, 45))),
    ('packed_pick', 'nc4_packed', nc_mode(pick=True)),
    ('nc4_classic', 'nc4_classic', nc_mode()),
    ('nc4_classic_pick', 'nc4_classic', nc_mode('z', pick=True)),
    ('lon_descending', 'cdf1_lon_descending', nc_mode()),
    ('several', 'cdf1_several', nc_mode()),
    ('several_short', 'cdf1_several', nc_mode('c', pick=True)),
    ('several_unnamed', 'cdf1_several_unnamed', nc_mode()),
    ('several_chosen', 'cdf1_several_unnamed', nc_mode('b')),
    ('uncoordinated', 'cdf1_uncoordinated', nc_mode()),
    ('three_dimensions', 'cdf1_uncoordinated', nc_mode('w')),
    ('no_such_variable', 'cdf1_uncoordinated', nc_mode('elevation')),
    ('out_of_memory', 'nc4_large', nc_mode()),
    ('out_of_memory_pick', 'nc4_large', nc_mode(pick=True)),
]:
    write('fuzz_netcdf', name, mode + nc[file])
write('fuzz_netcdf', 'truncated', nc_mode() + nc['cdf1_coards'][:-8])
write('fuzz_netcdf', 'empty', nc_mode())
write('fuzz_netcdf', 'not_netcdf', nc_mode('z', pick=True) + b'CDF\x09 not a netCDF file\n')

# Inputs of findings, kept apart from the seeds so that a campaign is not
# stopped by what is already known (docs/robustness.md).
def write_finding(name, data):
    d = os.path.join(here, 'findings')
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), 'wb') as f:
        f.write(data)


# mox_pick running out of memory for the coordinates of a 5-million-node axis.
write_finding('fuzz_netcdf-pick_memory_message', nc_mode(pick=True) + nc['nc4_long_axis'])
# Classic headers whose counts netCDF-C 4.9.0 trusts (fuzz_netcdf leaves such
# headers out). A variable of 2^64 - 1 dimensions in a CDF-5 file of 68 bytes:
# a segmentation fault of mox and mox_pick.
write_finding('fuzz_netcdf-classic_ndims_overflow',
              nc_mode() + b'CDF\x05' + struct.pack('>Q', 0) + bytes(24) + struct.pack('>IQQ', 0x0B, 1, 1) +
              b'z\0\0\0' + struct.pack('>Q', 2**64 - 1))
# 3 276 799 dimensions in a CDF-5 file of 24 bytes: under the fuzz targets'
# memory cap an allocation fails, and netCDF-C frees a null hash map.
write_finding('fuzz_netcdf-classic_dims_count',
              nc_mode('z', pick=True) + b'CDF\x05' + bytes([1, 1]) + bytes(6) + struct.pack('>IQ', 0x0A, 0x31ffff))
# A dimension named by 300 characters in a classic file: netCDF-C copies
# them all into the reader's buffer of NC_MAX_NAME + 1 (a file; from memory
# netCDF-C refuses it).
write_finding('fuzz_netcdf-classic_long_name',
              nc_mode() + b'CDF\x01' + struct.pack('>IIII', 0, 0x0A, 1, 300) + b'x' * 300 +
              struct.pack('>I', 2) + bytes(16))
# A name of 2^64 - 1 characters in a CDF-5 file of 64 bytes, read from
# memory: the same, with whatever follows the name.
write_finding('fuzz_netcdf-classic_name_length',
              nc_mode('z', pick=True) + b'CDF\x05' + bytes([0, 0xff, 0x32, 0, 0x18, 0, 0, 0]) +
              struct.pack('>IQQ', 0x0A, 1, 2**64 - 1) + bytes(32))
# A variable of type 12, which the classic formats do not have: netCDF-C
# divides by its size of 0, a floating-point exception of mox.
bad_type = bytearray(nc['cdf1_uncoordinated'])
bad_type[bad_type.rfind(b'time') + 23] = 12  # the low byte of its type
write_finding('fuzz_netcdf-classic_variable_type', nc_mode() + bytes(bad_type))
# One byte changed in the deflated longitudes of the large grid: they decode
# short, and HDF5 1.10.8 copies the whole chunk out of what they decoded to.
overread = bytearray(nc['nc4_large'])
assert overread[8268] == 0
overread[8268] = 50
write_finding('fuzz_netcdf-hdf5_chunk_overread', nc_mode() + bytes(overread))
# A netCDF-4 file whose first global heap object claims 64 bytes, not 8:
# HDF5 1.10.8 then meets a free-space object of size 0 and loops forever,
# and mox with it.
packed = bytearray(nc['nc4_packed'])
packed[packed.find(b'GCOL') + 24] = 64
write_finding('fuzz_netcdf-hdf5_global_heap_loop', nc_mode() + bytes(packed))
# The same file whose second global heap object claims 4 GB: HDF5 1.10.8
# copies that much out of a heap of 4 KB, a segmentation fault of mox.
packed = bytearray(nc['nc4_packed'])
size_at = packed.find(b'GCOL') + 48
packed[size_at:size_at + 8] = struct.pack('<Q', 2**32)
write_finding('fuzz_netcdf-hdf5_global_heap_overflow', nc_mode() + bytes(packed))
