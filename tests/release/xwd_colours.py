"""Prints how many distinct colours an X window dump (xwd, 24 or 32 bits a pixel) holds."""
import struct
import sys

dump = open(sys.argv[1], 'rb').read()
header = struct.unpack('>25I', dump[:100])
size, width, height, bits, line, ncolors = header[0], header[4], header[5], header[11], header[12], header[19]
start = size + ncolors * 12
step = bits // 8
print(len({dump[start + y * line + x:start + y * line + x + 3]
           for y in range(height) for x in range(0, width * step, step)}))
