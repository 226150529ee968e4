#!/bin/sh
# Formats the C++ sources with the checked-in style; with --check, only reports files that
# differ from it (and fails).
set -e
cd "$(dirname "$0")/.."
files=$(git ls-files '*.cpp' '*.h')
if [ "$1" = "--check" ]; then
    clang-format --dry-run -Werror $files
else
    clang-format -i $files
fi
