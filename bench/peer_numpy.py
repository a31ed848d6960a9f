#!/usr/bin/python3
"""The whole job of fullrel3 done the ordinary NumPy way, to compare against.

peer_numpy.py DATAFILE [REPORT]

Reads the system (order, then [A | b] row by row), echoes the augmented
matrix on stdout (the load screen), shows it again with the settings (the
solve screen), runs the same full-relaxation iteration with the same stop
rule (x = b; r = b - A x; x += r / diag(A); stop when |r| < sigma, else count
the step, at most max_step counted steps), shows the step count and the
solution and writes the report (default result.txt) with 14-wide fields.
Titles are written in code page 866 like the program's. The step count also
goes to stderr so that a benchmark script can read it.
"""
import sys

import numpy as np

SIGMA = 1e-07
MAX_STEP = 10000


def cp866(text):
    return text.encode("cp866")


def write_matrix(out, m):
    # savetxt formats row by row with '%14.6f' fields and no separator.
    np.savetxt(out, m, fmt="%14.6f", delimiter="")


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: peer_numpy.py DATAFILE [REPORT]")
    report = sys.argv[2] if len(sys.argv) == 3 else "result.txt"
    out = sys.stdout.buffer

    # Load: the order, then n(n+1) numbers, whitespace-separated.
    with open(sys.argv[1], "rb") as f:
        text = f.read().decode("ascii")
    head, _, rest = text.lstrip().partition("\n")
    n = int(head.split()[0])
    a_b = np.fromstring(rest, dtype=np.float64, sep=" ", count=n * (n + 1)).reshape(n, n + 1)
    out.write(cp866("Введите имя файла:\n"))
    write_matrix(out, a_b)

    # Solve screen: titles, the system, the settings.
    out.write(cp866("Решение СЛАУ\nРасширенная матрица системы:\n"))
    write_matrix(out, a_b)
    out.write(cp866("Погрешность: %e\nМаксимальное кол-во шагов: %d\n" % (SIGMA, MAX_STEP)))

    a = np.ascontiguousarray(a_b[:, :n])
    b = a_b[:, n].copy()
    diag = np.diagonal(a).copy()
    x = b.copy()
    k = 0
    while k < MAX_STEP:
        r = b - a @ x
        x += r / diag
        if np.linalg.norm(r) < SIGMA:
            break
        k += 1
    out.write(cp866("Число шагов: %d\n" % k))
    if k == MAX_STEP:
        out.write(cp866("Заданная точность не достигнута\n"))
    out.write(cp866("Решение: \n"))
    write_matrix(out, x.reshape(n, 1))
    out.flush()

    with open(report, "wb") as f:
        f.write(cp866("Решение СЛАУ\r\nРасширенная матрица системы:\r\n"))
        np.savetxt(f, a_b, fmt="%14.6f", delimiter="", newline="\r\n")
        f.write(cp866("Погрешность: %g\r\nМаксимальное кол-во шагов: %d\r\nРешение: \r\n"
                      % (SIGMA, MAX_STEP)))
        np.savetxt(f, x.reshape(n, 1), fmt="%14.6f", delimiter="", newline="\r\n")
    print("steps", k, file=sys.stderr)


if __name__ == "__main__":
    main()
