"""kalo.sim's replays: a recording's bus (learned, strict) and a register chip loaded with an
i2cdump text, as a Python test of a driver would use them."""

import pytest

import kalo
import kalo.sim
from kalo.sim import SimulatedBridge

HEADER = '{"format":"kalo-capture","version":1}\n'


def transaction(*messages):
    parts = ",".join('{"address":%d,"dir":"%s","bytes":%s}' % m for m in messages)
    return '{"time":"2027-01-04T03:00:00.000000Z","messages":[%s]}\n' % parts


@pytest.fixture
def recording(tmp_path):
    path = tmp_path / "bench.jsonl"
    path.write_text(HEADER + transaction((0x49, "w", [0]), (0x49, "r", [0x19, 0x80]))
                    + transaction((0x49, "w", [0]), (0x49, "r", [0x1A, 0x00])))
    return str(path)


def test_a_learned_replay_answers_as_recorded(recording):
    with SimulatedBridge.Builder().replay(recording).build() as sim, \
            kalo.SMBus(sim.devicePath()) as bus:
        assert bus.read_i2c_block_data(0x49, 0x00, 2) == [0x19, 0x80]
        assert bus.read_i2c_block_data(0x49, 0x00, 2) == [0x1A, 0x00]
        assert bus.read_i2c_block_data(0x49, 0x00, 2) == [0x1A, 0x00]  # the last again
        with pytest.raises(OSError):
            bus.read_byte(0x4B)  # never recorded: absent
        assert any("0x4b" in r for r in sim.chip(0).reports())


def test_a_strict_replay_names_the_first_divergence(recording):
    with SimulatedBridge.Builder().replay(recording, strict=True).build() as sim, \
            kalo.SMBus(sim.devicePath()) as bus:
        model = sim.chip(0)
        assert isinstance(model, kalo.sim.ReplayModel)
        assert bus.read_i2c_block_data(0x49, 0x00, 2) == [0x19, 0x80]
        with pytest.raises(OSError):
            bus.read_i2c_block_data(0x49, 0x01, 2)
        assert model.diverged()
        assert not model.finish()
        assert model.reports()[0].startswith("transaction 2: expected w1@0x49 0x00; r2@0x49 = "
                                             "0x1a 0x00, got w1@0x49 0x01")


def test_a_malformed_recording_and_image_are_value_errors(tmp_path):
    bad = tmp_path / "bad.jsonl"
    bad.write_text(HEADER + "{oops\n")
    with pytest.raises(ValueError, match="bad.jsonl line 2: not JSON"):
        SimulatedBridge.Builder().replay(str(bad))
    dump = tmp_path / "dump.txt"
    dump.write_text("     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n00: 41 XX 4z\n")
    with pytest.raises(ValueError, match="dump.txt line 2: cell 2"):
        kalo.sim.RegisterChipModel().loadImage(str(dump))
    dump.write_text("     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n00: 41 XX 43\n")
    chip = kalo.sim.RegisterChipModel()
    chip.loadImage(str(dump))
    with SimulatedBridge.Builder().withChip(chip, 0x50).build() as sim, \
            kalo.SMBus(sim.devicePath()) as bus:
        assert bus.read_byte_data(0x50, 0x02) == 0x43
        with pytest.raises(OSError):
            bus.read_byte_data(0x50, 0x01)  # XX: fails as it did when dumped
