// Waits for a window's first paint of text in the middle of the screen and prints the seconds since
// START (a Unix time with fractions): the first sample, every 50 ms, in which more than 0.3% of
// a 900x500 area around the centre is dark but not black (text and its edges; the empty window is
// light, the bare root black). Reads the area with XGetImage, which does not hold the display the
// way a screenshot tool's grab does. Prints -1 when nothing was painted within SECONDS.
// usage: screen_first_paint START SECONDS
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static double dark_share(Display* display, Window root, int x, int y, int w, int h) {
  XImage* image = XGetImage(display, root, x, y, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
  if (!image) return 0;
  long dark = 0;
  for (int j = 0; j < h; j++) {
    for (int i = 0; i < w; i++) {
      const unsigned long p = XGetPixel(image, i, j);
      const double grey = (double)((p >> 16 & 255) + (p >> 8 & 255) + (p & 255)) / 765.0;
      if (grey > 0.02 && grey < 0.6) dark++;
    }
  }
  XDestroyImage(image);
  return (double)dark / (double)(w * h);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: screen_first_paint START SECONDS\n");
    return 2;
  }
  const double start = atof(argv[1]);
  const double seconds = atof(argv[2]);
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "screen_first_paint: no display\n");
    return 1;
  }
  const Window root = DefaultRootWindow(display);
  const int w = 900, h = 500;
  const int x = DisplayWidth(display, DefaultScreen(display)) / 2 - w / 2;
  const int y = DisplayHeight(display, DefaultScreen(display)) / 2 - h / 2;
  double painted = -1;
  while (now() - start < seconds) {
    const double at = now() - start;
    if (dark_share(display, root, x, y, w, h) > 0.003) {
      painted = at;
      break;
    }
    usleep(50000);
  }
  printf("%.3f\n", painted);
  XCloseDisplay(display);
  return 0;
}
