#!/usr/bin/env bash
# The sanitizer builds' configuration and run-time options; sourced by
# scripts/test.sh and scripts/fuzz.sh, never run.

# AddressSanitizer with UndefinedBehaviorSanitizer, and the fuzz targets.
# clang, because libFuzzer comes with it.
configure_asan_build() {
  cmake -S . -B "$1" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DEVENTS_SANITIZE=address -DEVENTS_FUZZ=ON
}

# ThreadSanitizer.
configure_tsan_build() {
  cmake -S . -B "$1" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DEVENTS_SANITIZE=thread
}

suppressions="$(pwd)/scripts/sanitizers"
# Any finding fails the program (and so its test) with a stack trace;
# UndefinedBehaviorSanitizer checks are built recoverable only so that its
# suppressions work, and halt_on_error stops the program at any other report.
export ASAN_OPTIONS="abort_on_error=0:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$suppressions/ubsan.supp"
export LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$suppressions/tsan.supp:print_suppressions=0"
