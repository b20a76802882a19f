#pragma once

#include <shared_mutex>

namespace parvex::piattaforma {

// A thread that takes a table of handles of its own
// (tabella_maniglie_propria) takes a copy of the process's whole table,
// and keeps each handle in it open until it ends. A pipe's write end open
// at that moment would stay open in the copy after its owner closed it, so
// that the pipe's reader, waiting for the child's end of output (or for
// exec to close it), would wait until that thread ends: a data pass's
// reading thread lives as long as the pass. Who gives a child a pipe's
// write end holds this lock shared from the pipe's making until its own
// copy of that end is closed; the table is copied under it held alone.
std::shared_mutex& tubi_per_i_figli();

}  // namespace parvex::piattaforma
