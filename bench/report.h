// What a run found, for people (the Markdown report) and for gnuplot (the
// data files that bench/frametimes.gp and bench/startup.gp plot).
#pragma once

#include <cstdio>
#include <string>

#include "bench.h"

namespace bench {

void writeReport(const Options& o, const Results& r, std::FILE* out);

// Into `dir`: frametimes.dat (one block per series, its name first: each
// frame time in milliseconds against the fraction of frames at or below
// it), startup.dat (ranks, then the medians of the mapped windows, the first
// lines and the MPI floor) and renderer.txt.
void writeData(const std::string& dir, const Results& r);

}  // namespace bench
