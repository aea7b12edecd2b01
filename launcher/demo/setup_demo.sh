#!/bin/sh
# The demo package's "Setup.exe" where no Windows cross compiler is at hand:
# records the folder it was started in beside itself.
pwd > "$(dirname "$0")/setup-started.txt"
