#pragma once
// A growing array of plain values (bytes, offsets, small records) in one
// block of memory that grows with realloc. Where the C library moves a large
// block by remapping its pages, as glibc does, growing copies nothing and
// never holds the old and the new block at once: an array of hundreds of
// megabytes then costs its own size at its peak, not one and a half times it,
// and only the pages written are ever touched.

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

namespace parvex {

template <class T>
class ArrayCrescente {
  static_assert(std::is_trivially_copyable_v<T>, "only plain values are moved by realloc");

 public:
  ArrayCrescente() = default;
  ArrayCrescente(const ArrayCrescente& o) { aggiungi(o.data(), o.size()); }
  ArrayCrescente(ArrayCrescente&& o) noexcept
      : dati_(std::exchange(o.dati_, nullptr)), n_(std::exchange(o.n_, 0)), capienza_(std::exchange(o.capienza_, 0)) {}
  ArrayCrescente& operator=(ArrayCrescente o) noexcept {
    std::swap(dati_, o.dati_);
    std::swap(n_, o.n_);
    std::swap(capienza_, o.capienza_);
    return *this;
  }
  ~ArrayCrescente() { std::free(dati_); }

  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  const T* data() const { return dati_; }
  const T& operator[](std::size_t i) const { return dati_[i]; }
  T& operator[](std::size_t i) { return dati_[i]; }
  const T* begin() const { return dati_; }
  const T* end() const { return dati_ + n_; }
  T* begin() { return dati_; }
  T* end() { return dati_ + n_; }
  const T& back() const { return dati_[n_ - 1]; }

  void push_back(const T& v) {
    if (n_ == capienza_) cresci(1);
    dati_[n_++] = v;
  }
  void aggiungi(const T* p, std::size_t k) {
    if (k == 0) return;
    std::memcpy(spazio(k).data(), p, k * sizeof(T));
    n_ += k;
  }
  // Room for `k` more values after the last, to be written by the caller and
  // then counted in with aggiunti().
  std::span<T> spazio(std::size_t k) {
    if (k > capienza_ - n_) cresci(k);
    return {dati_ + n_, k};
  }
  void aggiunti(std::size_t k) { n_ += k; }
  // Drops the first `k` values, moving the rest to the front.
  void togli_inizio(std::size_t k) {
    if (k >= n_) {
      n_ = 0;
      return;
    }
    std::memmove(dati_, dati_ + k, (n_ - k) * sizeof(T));
    n_ -= k;
  }
  // Empties the array; the memory is kept for what comes next.
  void clear() { n_ = 0; }

  bool operator==(const ArrayCrescente& o) const {
    return n_ == o.n_ && (n_ == 0 || std::memcmp(dati_, o.dati_, n_ * sizeof(T)) == 0);
  }

 private:
  // Room for at least `k` more: the capacity doubles, so that n values cost
  // O(n) in all.
  void cresci(std::size_t k) {
    constexpr std::size_t massimo = ~std::size_t{0} / sizeof(T);
    if (k > massimo - n_) throw std::bad_alloc();
    std::size_t nuova = capienza_ < 16 ? 16 : (capienza_ > massimo / 2 ? massimo : capienza_ * 2);
    if (nuova < n_ + k) nuova = n_ + k;
    void* p = std::realloc(dati_, nuova * sizeof(T));
    if (!p) throw std::bad_alloc();
    dati_ = static_cast<T*>(p);
    capienza_ = nuova;
  }

  T* dati_ = nullptr;
  std::size_t n_ = 0;
  std::size_t capienza_ = 0;
};

}  // namespace parvex
