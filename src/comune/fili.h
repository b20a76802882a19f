#pragma once
// How many threads each stage of the program starts: the whole use of the
// machine, in one place. Every count is taken from the processors the
// system reports (one when it reports none) as the stage starts.
//
// One export at its busiest, the data pass:
//   reading the files ahead          lettura_anticipata()  at most 8
//   tar, on the calling thread       1
//   gzip's deflating workers         compressione()        every processor
//   with a password: age's workers   cifratura()           half, 2 to 4
//     and age's writer               1
//   without one: a write-behind      1
//   the file's flushes to the disk   1
// Before it, the walk lists folders on elenchi() threads and opens the files
// on apertura() threads, while the age key is derived on a thread of its own
// (the pages of scrypt's block first touched on pagine_chiave() threads);
// then the manifest's index rows are written on testo_manifesto() threads.
//
// One import, or an inspection that reads an archive whole:
//   age's reader                     1
//     and its decrypting workers     decifratura()         a quarter, 2 to 4
//   gzip's reader, which cuts        1
//     and its inflating workers      decompressione()      half, 2 to 8
//   the tar stream read ahead        1
//   the entries, on the calling thread 1
//   the file writers                 scrittori()           two thirds, at least 2
// Once the archive has checked, the files are placed under their final
// names on posa() threads.
//
// One mirror run: specchio() workers, each copying one file at a time. The
// analysis lists folders on elenchi() threads.
//
// A 2-core machine: an export with a password runs 2 readers, 2 deflaters
// and 2 encrypters beside tar, age's writer and the flushes; an import 2
// decrypters, 2 inflaters and 2 writers beside the readers and the entries.
// More threads than cores: the deflating is what an export waits on and
// the rest mostly wait on it or on the disk, and the floors of 2 keep the
// layers' threaded machines (not their plain streams) running on every
// machine.

#include <algorithm>
#include <cstddef>
#include <thread>

namespace parvex::fili {

// The processors the system reports, at least one.
inline unsigned processori() { return std::max(1u, std::thread::hardware_concurrency()); }

// ------------------------------------------------------------------ export

// The walk's folder listings (export and analysis): at most 12 (a tree
// of 300,000 files in 3,000 folders, in memory: each walk took a quarter
// less time on 12 threads than on 8, and no less on 15).
inline unsigned elenchi() { return std::min(processori(), 12u); }

// The export's threads that open files before the archive is written.
// A process's table of descriptors is one lock for all its threads, which
// every open and close takes; on many small files 15 threads spun on it
// longer than they worked, and 4, then 8, did best. On Linux each of these
// threads now takes a table of its own (piattaforma::tabella_maniglie_propria),
// and more threads open more files: 300,000 files of ~100 B, the pass in
// 0.16 s on 8 threads, 0.13 s on 12, 0.115 s on 15.

// The opening of `file` files before the archive is written: one thread per
// 64 files, at most 16.
inline unsigned apertura(std::size_t file) {
  return static_cast<unsigned>(std::min<std::size_t>(std::min(processori(), 16u), file / 64 + 1));
}

// The reading ahead of the files the archive holds: at most 8 (and never
// more than there are files).
inline unsigned lettura_anticipata() { return std::min(processori(), 8u); }

// gzip's deflating workers.
inline unsigned compressione() { return processori(); }

// The manifest's index rows written in slices, before the data pass
// starts (nothing else runs then), the calling thread among them: at most 8.
inline unsigned testo_manifesto() { return std::min(processori(), 8u); }

// age's encrypting workers: half the processors, 2 to 4 (encrypting is
// quicker than deflating, which feeds it).
inline unsigned cifratura() { return std::clamp(processori() / 2, 2u, 4u); }

// The first touch of the pages of scrypt's large block: at most 4.
inline unsigned pagine_chiave() { return std::min(processori(), 4u); }

// ------------------------------------------------------------------ import

// age's decrypting workers, for an archive read whole: a quarter of the
// processors, 2 to 4.
inline unsigned decifratura() { return std::clamp(processori() / 4, 2u, 4u); }

// gzip's inflating workers, for an archive read whole: half, 2 to 8.
inline unsigned decompressione() { return std::clamp(processori() / 2, 2u, 8u); }

// The import's file writers: two thirds of the processors, at least 2. The
// reading, the inflating and the decrypting take one each. The writers
// create their small files each in a folder of its own (when all of them
// created theirs in one folder, they waited on each other for it, and 8
// writers were slower than 4 on 8 processors); on 15 processors, at
// 300,000 files of ~100 B, 10 writers took a sixth less time than 7, and
// 14 no less than 10.
inline unsigned scrittori() { return std::max(2u, processori() - processori() / 3); }

// The placing of the files under their final names once the archive has
// checked, a folder's files on one thread: at most 8, as more only wait on
// the same disk (the caller takes one per 4,096 files).
inline unsigned posa() { return std::min(processori(), 8u); }

// ------------------------------------------------------------------ mirror

// The mirror's workers: at most 8.
inline unsigned specchio() { return std::min(processori(), 8u); }

}  // namespace parvex::fili
