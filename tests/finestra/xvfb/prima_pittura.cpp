// Watches an X display for a top-level window of a given title, from before
// it appears to its first painted frame: when it first lies on the screen,
// when a frame of it first holds more than one colour, and the colours of the
// one-colour frames seen in between. Used by the real window's test and by
// bench/finestra.sh.
//
//   prima_pittura TITOLO [INIZIO_NS [CARTELLA_FOTO]]
//
// INIZIO_NS is the start as `date +%s%N` gives it (default: now). Prints one
// line: "visibile_ms=N dipinta_ms=N fotogrammi=N uniformi=#rrggbb,..." and
// ends with 0, or 1 when the window did not appear or paint within a minute.
// With CARTELLA_FOTO every frame that differs from the one before is written
// there as a PPM image.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

long long adesso_ns() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

int ignora_errori(Display*, XErrorEvent*) { return 0; }

// The viewable child of the root with this title that lies on the screen.
Window cerca(Display* d, const std::string& titolo) {
  Window radice = DefaultRootWindow(d), r = 0, genitore = 0, *figli = nullptr;
  unsigned n = 0;
  Window trovata = 0;
  if (XQueryTree(d, radice, &r, &genitore, &figli, &n) == 0) return 0;
  const int larghezza = DisplayWidth(d, DefaultScreen(d)), altezza = DisplayHeight(d, DefaultScreen(d));
  for (unsigned i = 0; i < n && trovata == 0; ++i) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(d, figli[i], &a) == 0 || a.map_state != IsViewable) continue;
    if (a.x + a.width <= 0 || a.y + a.height <= 0 || a.x >= larghezza || a.y >= altezza) continue;
    char* nome = nullptr;
    if (XFetchName(d, figli[i], &nome) != 0 && nome != nullptr) {
      if (titolo == nome) trovata = figli[i];
      XFree(nome);
    }
  }
  if (figli != nullptr) XFree(figli);
  return trovata;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "uso: prima_pittura TITOLO [INIZIO_NS [CARTELLA_FOTO]]\n");
    return 2;
  }
  const std::string titolo = argv[1];
  const long long inizio = argc > 2 ? std::atoll(argv[2]) : adesso_ns();
  const std::string foto = argc > 3 ? argv[3] : "";
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "prima_pittura: nessun display\n");
    return 1;
  }
  XSetErrorHandler(ignora_errori);
  const long long limite = adesso_ns() + 60'000'000'000LL;
  const auto ms = [&] { return (adesso_ns() - inizio) / 1000000; };
  const auto pausa = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };

  Window w = 0;
  while ((w = cerca(d, titolo)) == 0 && adesso_ns() < limite) pausa();
  if (w == 0) {
    std::printf("visibile_ms=-1 dipinta_ms=-1 fotogrammi=0 uniformi=\n");
    return 1;
  }
  const long long visibile = ms();
  long long dipinta = -1;
  int fotogrammi = 0, scritte = 0;
  std::set<unsigned long> uniformi;
  std::vector<unsigned long> prima;
  while (dipinta < 0 && adesso_ns() < limite) {
    // What the screen shows of the window: its part inside the screen, read
    // from the root window.
    XWindowAttributes a{};
    XImage* img = nullptr;
    if (XGetWindowAttributes(d, w, &a) != 0) {
      const int sl = DisplayWidth(d, DefaultScreen(d)), sa = DisplayHeight(d, DefaultScreen(d));
      const int x0 = std::max(a.x, 0), y0 = std::max(a.y, 0);
      const int x1 = std::min(a.x + a.width, sl), y1 = std::min(a.y + a.height, sa);
      if (x1 > x0 && y1 > y0)
        img = XGetImage(d, DefaultRootWindow(d), x0, y0, unsigned(x1 - x0), unsigned(y1 - y0), AllPlanes, ZPixmap);
    }
    if (img == nullptr) {
      pausa();
      continue;
    }
    ++fotogrammi;
    std::vector<unsigned long> pixel;
    pixel.reserve(std::size_t(img->width) * img->height);
    for (int y = 0; y < img->height; ++y)
      for (int x = 0; x < img->width; ++x) pixel.push_back(XGetPixel(img, x, y) & 0xffffff);
    bool un_colore = true;
    for (unsigned long p : pixel) un_colore = un_colore && p == pixel.front();
    if (!foto.empty() && pixel != prima && scritte < 50) {
      const std::string nome = foto + "/" + std::to_string(ms()) + "ms.ppm";
      if (FILE* f = std::fopen(nome.c_str(), "wb")) {
        std::fprintf(f, "P6\n%d %d\n255\n", img->width, img->height);
        for (unsigned long p : pixel) {
          const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                        static_cast<unsigned char>(p)};
          std::fwrite(rgb, 1, 3, f);
        }
        std::fclose(f);
        ++scritte;
      }
    }
    if (pixel.empty() || un_colore) {
      if (!pixel.empty()) uniformi.insert(pixel.front());
    } else {
      dipinta = ms();
    }
    prima = std::move(pixel);
    XDestroyImage(img);
    if (dipinta < 0) pausa();
  }
  std::string colori;
  for (unsigned long c : uniformi) {
    char b[16];
    std::snprintf(b, sizeof b, "%s#%06lx", colori.empty() ? "" : ",", c);
    colori += b;
  }
  std::printf("visibile_ms=%lld dipinta_ms=%lld fotogrammi=%d uniformi=%s\n", visibile, dipinta, fotogrammi,
              colori.c_str());
  XCloseDisplay(d);
  return dipinta < 0 ? 1 : 0;
}
