#pragma once
// FIFOs for the native tests: one that tells whether anyone opened it to
// read, and one that holds whoever reads it until the test lets it go.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace parvex::test {

// A FIFO at `percorso` with a writer waiting on it: each open for reading,
// however brief, lets the writer's open return and is counted. aperture()
// stops the writer and answers how many opens it saw.
class FifoSpia {
 public:
  explicit FifoSpia(std::filesystem::path percorso) : percorso_(std::move(percorso)) {
    creata_ = ::mkfifo(percorso_.c_str(), 0644) == 0;
    if (!creata_) return;
    scrittore_ = std::thread([this] {
      while (true) {
        const int fd = ::open(percorso_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || basta_.load()) {
          if (fd >= 0) ::close(fd);
          return;
        }
        ++aperture_;
        ::close(fd);
      }
    });
  }
  FifoSpia(const FifoSpia&) = delete;
  FifoSpia& operator=(const FifoSpia&) = delete;
  ~FifoSpia() { aperture(); }

  bool creata() const { return creata_; }

  int aperture() {
    if (scrittore_.joinable()) {
      basta_ = true;
      // The test's own open lets the writer's last open return.
      const int fd = ::open(percorso_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      scrittore_.join();
      if (fd >= 0) ::close(fd);
    }
    return aperture_.load();
  }

 private:
  std::filesystem::path percorso_;
  bool creata_ = false;
  std::atomic<bool> basta_{false};
  std::atomic<int> aperture_{0};
  std::thread scrittore_;
};

// A FIFO whose reader waits for data that never come: trattieni() waits
// until someone opens it to read and holds the write end open; lascia()
// closes it, and the reader sees the end.
class FifoSenzaFine {
 public:
  explicit FifoSenzaFine(std::filesystem::path percorso) : percorso_(std::move(percorso)) {
    creata_ = ::mkfifo(percorso_.c_str(), 0644) == 0;
  }
  FifoSenzaFine(const FifoSenzaFine&) = delete;
  FifoSenzaFine& operator=(const FifoSenzaFine&) = delete;
  ~FifoSenzaFine() { lascia(); }

  bool creata() const { return creata_; }
  // Blocks until a reader opens the FIFO.
  bool trattieni() {
    fd_ = ::open(percorso_.c_str(), O_WRONLY | O_CLOEXEC);
    return fd_ >= 0;
  }
  void lascia() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  std::filesystem::path percorso_;
  bool creata_ = false;
  int fd_ = -1;
};

}  // namespace parvex::test
