#!/usr/bin/python3
"""Calibrating a damped oscillator: a Kalibrix pipe kernel in Python 3 (standard library only).

    oscillator_kernel.py PIPE_NAME

The model is a spring-mass oscillator released from rest at displacement x0, with damping ratio
zeta and natural angular frequency omega (underdamped, zeta < 1):

    x(t) = x0 exp(-zeta omega t) (cos(wd t) + zeta omega / wd sin(wd t)),  wd = omega sqrt(1 - zeta^2)

The cost of a parameter point (x0, zeta, omega) is the sum of squared differences between the
model and the measurements in measurements.txt beside this file. Kalibrix minimises it.

The serving itself (pipe folder, message format, commands) comes from the example pipe kernel in
../kernels/pipe_kernel.py: this file only adds the model as one more function it can serve.
"""

import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "kernels"))
sys.dont_write_bytecode = True  # leave no cache folder in the examples

import pipe_kernel  # noqa: E402  (found through the path set above)


def read_measurements(path):
    """(time, displacement) pairs; '#' starts a comment."""
    samples = []
    with open(path, encoding="ascii") as data:
        for number, line in enumerate(data, 1):
            text = line.split("#", 1)[0].strip()
            if not text:
                continue
            fields = text.split()
            if len(fields) != 2:
                raise SystemExit("%s line %d: expected time and displacement" % (path, number))
            samples.append((float(fields[0]), float(fields[1])))
    return samples


SAMPLES = read_measurements(os.path.join(HERE, "measurements.txt"))


def displacement(t, x0, zeta, omega):
    damped = omega * math.sqrt(1.0 - zeta * zeta)
    return x0 * math.exp(-zeta * omega * t) * (
        math.cos(damped * t) + zeta * omega / damped * math.sin(damped * t))


def oscillator_cost(point):
    if len(point) != 3:
        raise ValueError("expected 3 parameters (x0, zeta, omega), got %d" % len(point))
    x0, zeta, omega = point
    if not 0.0 <= zeta < 1.0 or omega <= 0.0:
        raise ValueError("the model needs 0 <= zeta < 1 and omega > 0")
    return sum((displacement(t, x0, zeta, omega) - x) ** 2 for t, x in SAMPLES)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: %s PIPE_NAME\n" % argv[0])
        return 2
    pipe_kernel.FUNCTIONS["oscillator"] = oscillator_cost
    pipe_kernel.serve(argv[1], "oscillator")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
