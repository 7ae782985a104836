#pragma once

namespace Kx {

// Keeps blocks of a quarter megabyte and more mapped on their own, so each
// goes back to the system when it is freed. glibc otherwise raises its
// threshold to the largest block freed so far; a program that allocates and
// frees blocks of megabytes in turn (a batch of the largest records) then
// takes them from its heap, which keeps several of them after they are
// freed. Call first thing in main.
void keepLargeAllocationsMapped();

} // namespace Kx
