#!/bin/sh
# A short soak: 300 mutated archives through setupzip test under the sanitizers.
set -eu
exec sh "$(dirname "$0")/../soak.sh" 300 "$(date +%j)"
