#!/usr/bin/env python3
"""Prints random doubles and floats with their shortest round-trip digits, for the number test.

Usage: number_oracle.py COUNT SEED
Each line is "d BITS DIGITS EXPONENT" or "f BITS DIGITS EXPONENT": the value's bits in hex, the
shortest digits (no leading or trailing zeros, "0" for zero) and the decimal exponent of the first
digit. Doubles come from Python's repr; floats from an exact search of the value's rounding
interval, checked with struct.
"""
import math
import random
import struct
import sys
from fractions import Fraction


def normalise(text):
    """Digits and first-digit exponent of a decimal text such as '1.5e-07' or '0.001'."""
    text = text.lstrip('-')
    mantissa, _, exponent = text.partition('e')
    whole, _, fraction = mantissa.partition('.')
    digits = (whole + fraction).lstrip('0')
    if not digits:
        return '0', 0
    leading = len(whole + fraction) - len((whole + fraction).lstrip('0'))
    first = len(whole) - 1 - leading + int(exponent or 0)
    return digits.rstrip('0'), first


def f32_of_bits(bits):
    return struct.unpack('<f', struct.pack('<I', bits))[0]


def f32_reads_back(candidate, bits):
    return struct.unpack('<I', struct.pack('<f', float(candidate)))[0] == bits


def shortest_f32(bits):
    """Shortest digits whose decimal lies in the float's rounding interval, nearest first."""
    magnitude = bits & 0x7FFFFFFF
    if magnitude == 0:
        return '0', 0
    exact = Fraction(f32_of_bits(magnitude))
    below = Fraction(f32_of_bits(magnitude - 1))
    above = (Fraction(f32_of_bits(magnitude + 1)) if magnitude < 0x7F7FFFFF
             else Fraction(2) ** 128)
    low, high = (exact + below) / 2, (exact + above) / 2
    inclusive = magnitude % 2 == 0  # ties round to the even neighbour

    def inside(x):
        return low <= x <= high if inclusive else low < x < high

    first = math.floor(math.log10(exact))
    while Fraction(10) ** first > exact:
        first -= 1
    while Fraction(10) ** (first + 1) <= exact:
        first += 1

    def nearest_inside(count):
        unit = Fraction(10) ** (first - count + 1)
        scaled = exact / unit
        candidates = [n for n in (math.floor(scaled), math.ceil(scaled)) if inside(n * unit)]
        if not candidates:
            return None
        return min(candidates, key=lambda n: (abs(n * unit - exact), n % 2)), unit

    # A quick guess of the digit count through struct, then the exact search from just below it.
    value = f32_of_bits(magnitude)
    guess = next(c for c in range(1, 10) if f32_reads_back('%.*e' % (c - 1, value), magnitude))
    for count in range(max(1, guess - 1), 10):
        found = nearest_inside(count)
        if found is None:
            continue
        best, unit = found
        assert f32_reads_back(best * unit, magnitude)
        digits = str(best)
        return normalise(digits + 'e' + str(first - count + 1))
    raise AssertionError('no shortest digits for %08x' % bits)


def random_double(rng):
    if rng.random() < 0.7:
        while True:
            value = struct.unpack('<d', struct.pack('<Q', rng.getrandbits(64)))[0]
            if math.isfinite(value):
                return value
    # Values people write: short decimals over a wide range of scales.
    return rng.randint(-10**6, 10**6) / 10 ** rng.randint(0, 12) * 10.0 ** rng.randint(-20, 20)


def random_float_bits(rng):
    if rng.random() < 0.7:
        while True:
            bits = rng.getrandbits(32)
            if bits & 0x7F800000 != 0x7F800000:
                return bits
    value = rng.randint(-10**5, 10**5) / 10 ** rng.randint(0, 8) * 10.0 ** rng.randint(-12, 12)
    return struct.unpack('<I', struct.pack('<f', value))[0]


def main():
    count, seed = int(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        value = random_double(rng)
        digits, first = normalise(repr(value))
        bits = struct.unpack('<Q', struct.pack('<d', value))[0]
        out.append('d %016x %s %d' % (bits, digits, first))
        bits = random_float_bits(rng)
        digits, first = shortest_f32(bits)
        out.append('f %08x %s %d' % (bits, digits, first))
    sys.stdout.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
