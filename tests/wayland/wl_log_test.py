#!/usr/bin/env python3
"""The end-to-end runner reads the program's windows from its protocol log: the same start, as
libwayland 1.21 and 1.23 write it, must give the same windows, keyboard and stamps."""
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import wl_log  # noqa: E402
from wayland_e2e import ProtocolLog  # noqa: E402

# One start: a picture buffer, a layer surface shown with it, the keyboard on it with Shift held,
# an event that reached no listener, a toplevel made and destroyed, the layer surface unmapped.
LOG_1_21 = """\
[  12345.100]  -> wl_shm_pool@15.create_buffer(new id wl_buffer@16, 0, 1024, 768, 4096, 1)
[  12345.200]  -> zwlr_layer_shell_v1@8.get_layer_surface(new id zwlr_layer_surface_v1@19, wl_surface@18, wl_output@12, 3, "quorvane")
[  12345.300]  -> wl_surface@18.attach(wl_buffer@16, 0, 0)
[  12345.310]  -> wl_surface@18.commit()
[  12345.400] wl_keyboard@13.enter(7, wl_surface@18, array[0])
[  12345.410] wl_keyboard@13.modifiers(8, 1, 0, 0, 0)
discarded [  12345.420] wl_keyboard@13.leave(9, wl_surface@18)
[  12345.500]  -> xdg_wm_base@9.get_xdg_surface(new id xdg_surface@21, wl_surface@20)
[  12345.510]  -> wl_surface@20.destroy()
[  12345.600]  -> wl_surface@18.attach(nil, 0, 0)
[  12345.610]  -> wl_surface@18.commit()
"""

LOG_1_23 = """\
[  12345.100] {Default Queue}  -> wl_shm_pool#15.create_buffer(new id wl_buffer#16, 0, 1024, 768, 4096, 1)
[  12345.200] {Default Queue}  -> zwlr_layer_shell_v1#8.get_layer_surface(new id zwlr_layer_surface_v1#19, wl_surface#18, wl_output#12, 3, "quorvane")
[  12345.300] {Default Queue}  -> wl_surface#18.attach(wl_buffer#16, 0, 0)
[  12345.310] {Default Queue}  -> wl_surface#18.commit()
[  12345.400] {Default Queue} wl_keyboard#13.enter(7, wl_surface#18, array[0])
[  12345.410] {Default Queue} wl_keyboard#13.modifiers(8, 1, 0, 0, 0)
[  12345.420] {Default Queue} discarded wl_keyboard#13.leave(9, wl_surface#18)
[  12345.500] {Default Queue}  -> xdg_wm_base#9.get_xdg_surface(new id xdg_surface#21, wl_surface#20)
[  12345.510] {Default Queue}  -> wl_surface#20.destroy()
[  12345.600] {Default Queue}  -> wl_surface#18.attach(nil, 0, 0)
[  12345.610] {Default Queue}  -> wl_surface#18.commit()
"""


def read(text, lines):
    """The log after its first `lines` lines, as the runner sees it while the program runs."""
    with tempfile.NamedTemporaryFile("w", suffix=".log", delete=False) as f:
        f.write("".join(text.splitlines(keepends=True)[:lines]))
    try:
        log = ProtocolLog(f.name, prefix="p1-")
        return log.all(), log.keyboard, log.modifiers
    finally:
        os.remove(f.name)


class ProtocolLogForms(unittest.TestCase):
    def test_both_releases_give_the_same_windows(self):
        for name, text in (("1.21", LOG_1_21), ("1.23", LOG_1_23)):
            with self.subTest(libwayland=name):
                windows, keyboard, modifiers = read(text, 7)
                self.assertEqual([(w["id"], w["role"], w["w"], w["h"], w["mapped"]) for w in windows],
                                 [("p1-18", "layer", 1024, 768, True)])
                # The discarded leave never reached the program: the keyboard stays on the overlay.
                self.assertEqual((keyboard, modifiers), ("p1-18", 1))
                windows, _, _ = read(text, 11)
                by_id = {w["id"]: w for w in windows}
                self.assertFalse(by_id["p1-18"]["mapped"])
                self.assertTrue(by_id["p1-18"]["ever"])
                gone = [w for w in windows if w.get("destroyed")]
                self.assertEqual([(w["role"], w["ever"]) for w in gone], [("toplevel", False)])

    def test_messages_and_stamps(self):
        for line in ("[  12345.310]  -> wl_surface@18.commit()",
                     "[  12345.310] {Default Queue}  -> wl_surface#18.commit()"):
            self.assertEqual(wl_log.parse(line), wl_log.Message(12345310, True, "wl_surface", "18", "commit", ""))
        for line in ("[2651787.127] wl_keyboard@13.enter(7, wl_surface@18, array[0])",
                     b"[2651787.127] {Default Queue} wl_keyboard#13.enter(7, wl_surface#18, array[0])\n"):
            message = wl_log.parse(line)
            self.assertEqual((message.stamp_us, message.sent, message.interface, message.id, message.name),
                             (2651787127, False, "wl_keyboard", "13", "enter"))
            self.assertEqual(message.args, "7, wl_surface@18, array[0]")
        for line in ("discarded [  12345.420] wl_keyboard@13.leave(9, wl_surface@18)",
                     "[  12345.420] {Default Queue} discarded wl_keyboard#13.leave(9, wl_surface#18)",
                     "wl_display@1: error 1: invalid object 18", ""):
            self.assertIsNone(wl_log.parse(line), line)


if __name__ == "__main__":
    unittest.main()
