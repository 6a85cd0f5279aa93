// What orrery_batch knows of the task it runs in front of: its rank and
// the job's size, as the launcher gave them, how many timing lines one redraw of the program
// prints, and where its screenshot goes.
#pragma once

#include <string>

namespace batch {

// The rank that the first of the launchers' rank variables that is set
// gives, in the table's order (launchers::taskRank), a whole number; -1
// when none is set: a process on its own. `lookup` is getenv or a table. A
// variable set to something else is passed over.
long taskRank(const char* (*lookup)(const char* name));

// How many tasks the job has, by the first of the launchers' size
// variables that holds a whole number; 1 when none does.
long taskCount(const char* (*lookup)(const char* name));

// orrery_cluster prints two timing lines per redraw, every other program
// one: by the name of the program that made the window, whatever folder it
// is in and whatever started it (time, strace, a shell). A build of it
// named for its MPI (orrery_cluster.mpich, as the packages install it)
// counts as it, and so does the kernel's name of such a process, cut to
// 15 characters ("orrery_cluster.").
int linesPerRedraw(const std::string& program);

// DIR/rank-R.png for a rank, DIR/orrery.png for a process on its own.
std::string shotPath(const std::string& dir, long rank);

}  // namespace batch
