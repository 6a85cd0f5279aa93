// What the launchers' table says of a launcher, for the scripts and the
// packages' tests that start jobs: the words that start a job under it,
// and what a job's output shows when it went wrong. The launcher's row is the
// one its --version names (MPICH's hydra when none does).
#pragma once

#include <cstdio>
#include <string>

namespace batch {

// A word a line on `out`: the row's environment (through env), the
// launcher as it was named, its labelling options and those it always
// needs; what follows is "-n N PROGRAM". 0, or 125 with why on `err` when
// the launcher cannot be run.
int printLaunchWords(const std::string& launcher, std::FILE* out, std::FILE* err);

// A text a line on `out`, each what a job under the launcher writes when
// it went wrong: the launcher's words for a rank that ended badly, then
// orrery_cluster's for a launcher of another MPI. 0, or 125 with why on
// `err`.
int printBadEnds(const std::string& launcher, std::FILE* out, std::FILE* err);

}  // namespace batch
