"""The end-to-end harness shared by tests/e2e (Wine), tests/x11 (the native program),
tests/faults and the other runners: small modules, each with one job.

  common    failures, waits with a deadline, external tools, a process's output by lines
  xserver   a fresh Xvfb on a free display number
  screen    pictures: the test pattern, the screen's pixels, the pattern windows, the watcher
  wine      the Wine loader, prefixes and the Windows program under Wine
  scenario  a row of a scenario table: its verbs (steps) and its checks
"""
