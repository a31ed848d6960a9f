"""read_system: the batch mode's strict reading, its messages word for word."""

import os
import subprocess

import numpy as np
import pytest

import fullrel3
from conftest import bits, example


def test_an_example_as_arrays():
    a, b = fullrel3.read_system(example("system3.txt"))
    assert a.dtype == np.float64 and a.flags.c_contiguous and a.shape == (3, 3)
    assert a.tolist() == [[10, 1, 1], [2, 10, 1], [2, 2, 10]] and b.tolist() == [12, 13, 14]


def test_paths_of_every_kind(tmp_path):
    path = tmp_path / "sÿstem.txt"
    path.write_bytes(b"1\n2 4\n")
    for given in (path, str(path), os.fsencode(path)):
        a, b = fullrel3.read_system(given)
        assert a.tolist() == [[2.0]] and b.tolist() == [4.0]


# (the file's text, the message after the file's name)
BAD = [
    (b"", ": the file is empty (an order from 1 to 32766 comes first)"),
    (b"3\n1 2 3 4\n", ": the file ends after 4 of the 12 elements"),
    (b"0\n", ":1:1: '0' is not an integer order from 1 to 32766"),
    (b"2\n1 2 3\n4 1,5 6\n", ":3:3: '1,5' is not a number (element 2 of row 2)"),
    (b"2\n1 2 3\n4 \x90 6\n", ":3:3: '\\x90' is not a number (element 2 of row 2)"),
]


@pytest.mark.parametrize("text,message", BAD)
def test_bad_files_raise_the_command_lines_message(tmp_path, text, message):
    path = tmp_path / "data.txt"
    path.write_bytes(text)
    with pytest.raises(ValueError) as caught:
        fullrel3.read_system(str(path))
    assert str(caught.value) == str(path) + message


def test_the_message_is_the_command_lines(program, tmp_path):
    path = tmp_path / "data.txt"
    path.write_bytes(b"2\n1 2 3\n4 1,5 6\n")
    done = subprocess.run([program, "-q", "--no-report", str(path)], capture_output=True)
    with pytest.raises(ValueError) as caught:
        fullrel3.read_system(str(path))
    assert done.stderr.decode() == "fullrel3: %s\n" % caught.value


def test_files_that_cannot_be_read(tmp_path):
    with pytest.raises(FileNotFoundError) as caught:
        fullrel3.read_system(tmp_path / "missing.txt")
    assert caught.value.filename == str(tmp_path / "missing.txt")
    with pytest.raises(IsADirectoryError):
        fullrel3.read_system(tmp_path)
    with pytest.raises(TypeError):
        fullrel3.read_system(3.5)



# The forms the field's writers give, each for a system large enough to be
# read on several threads (256 x 257 elements) and for its first rows alone
# (a system of order 100, read element by element): the same bits.
WRITERS = {
    "repr": repr,
    "numpy savetxt": lambda v: "%.18e" % v,
    "%.17g": lambda v: "%.17g" % v,
    "40 places": lambda v: "%.40f" % v,
    "leading zeros": lambda v: "%015.6f" % v,
    "subnormal": lambda v: "%.17g" % (v * 1e-310),
    "integers": lambda v: "%d" % round(v),
}


@pytest.mark.parametrize("form", WRITERS)
def test_writers_forms_read_on_threads_as_element_by_element(tmp_path, form):
    values = np.random.default_rng(29).uniform(-3000, 3000, 256 * 257) / 7
    write = WRITERS[form]
    texts = [write(float(v)) for v in values]
    big, small = tmp_path / "big.txt", tmp_path / "small.txt"
    big.write_text("256\n" + "\n".join(texts) + "\n")
    small.write_text("100\n" + "\n".join(texts[: 100 * 101]) + "\n")
    a, b = fullrel3.read_system(big)
    a_small, b_small = fullrel3.read_system(small)
    whole = np.hstack([a, b[:, None]]).ravel()
    first = np.hstack([a_small, b_small[:, None]]).ravel()
    assert (bits(whole[: 100 * 101]) == bits(first)).all()
    assert np.allclose(whole, [float(t) for t in texts], rtol=1e-14, atol=0)
