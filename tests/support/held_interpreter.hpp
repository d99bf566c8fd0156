#pragma once

// A stand-in for the command interpreter that holds the copy back open: "$1"
// is /C, "$2" the copy command. It makes the file "started" in its working
// directory when it begins, and copies the work file over the named file only
// once the test has made the file "go" (or after about 30 seconds).

namespace zem::test {

inline constexpr const char* kHeldInterpreterScript = R"(#!/bin/sh
name=${2#"copy ~temp.tmp "}
name=${name%">nul"}
: > started
i=0
while [ ! -e go ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i + 1)); done
cat ./~temp.tmp > "$name"
)";

}  // namespace zem::test
