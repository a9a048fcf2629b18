#include "raster/SplashHalftone.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/Checked.h"
#include "foundation/Limits.h"
#include "foundation/Memory.h"

const SplashHalftoneParams SplashHalftone::kDefaultParams = {0, 2, 2, 1.0, 0.0, 1.0};

namespace {

uint8_t lowByteOfRounded(double v) { return static_cast<uint8_t>(saturateFloor(v + 0.5) & 0xFF); }

}  // namespace

SplashHalftone::SplashHalftone(const SplashHalftoneParams* params) {
  if (!params) params = &kDefaultParams;
  size = 2;
  while (size < params->size && size < limits::kMaxHalftoneSize) size *= 2;
  int radius = std::max(0, std::min(params->dotRadius, limits::kMaxHalftoneSize));
  if (params->type == 2) {
    while (size < 2 * radius && size < limits::kMaxHalftoneSize) size *= 2;
  }
  matrix = static_cast<uint8_t*>(memAlloc(size * size));
  mask = size - 1;
  switch (params->type) {
    case 1:
      buildClusteredDot();
      break;
    case 2:
      buildStochasticClusteredDot(radius);
      break;
    default:
      buildDispersed(size / 2, size / 2, 1, size / 2, 1);
      break;
  }
  uint8_t black = lowByteOfRounded(params->blackThreshold * 255);
  if (black == 0) black = 1;
  uint8_t white = lowByteOfRounded(params->whiteThreshold * 255);
  // pow(x, 1) is x: the usual gamma of 1 needs no power per cell.
  const bool gamma = params->gamma != 1.0;
  for (int k = 0; k < size * size; ++k) {
    const double x = matrix[k] / 255.0;
    uint8_t u = lowByteOfRounded((gamma ? std::pow(x, params->gamma) : x) * 255);
    matrix[k] = u < black ? black : (u >= white ? white : u);
  }
}

SplashHalftone::SplashHalftone(const SplashHalftone& other) : size(other.size), mask(other.mask) {
  matrix = static_cast<uint8_t*>(memAlloc(size * size));
  std::memcpy(matrix, other.matrix, size * size);
}

SplashHalftone::~SplashHalftone() { memFree(matrix); }

void SplashHalftone::buildDispersed(int i, int j, int value, int delta, int offset) {
  if (delta == 0) {
    matrix[i * size + j] = static_cast<uint8_t>(1 + (254 * (value - 1)) / (size * size - 1));
    return;
  }
  buildDispersed(i, j, value, delta / 2, 4 * offset);
  buildDispersed((i + delta) % size, (j + delta) % size, value + offset, delta / 2, 4 * offset);
  buildDispersed((i + delta) % size, j, value + 2 * offset, delta / 2, 4 * offset);
  buildDispersed((i + 2 * delta) % size, (j + delta) % size, value + 3 * offset, delta / 2, 4 * offset);
}

void SplashHalftone::buildClusteredDot() {
  int h = size / 2;
  std::memset(matrix, 0, size * size);
  std::vector<double> dist(size * h);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < h; ++c) {
      double x, y;
      if (r + c < h - 1) {
        x = c + 0.5;
        y = r + 0.5;
      } else {
        x = c + 0.5 - h;
        y = r + 0.5 - h;
      }
      dist[r * h + c] = x * x + y * y;
      if (c < r) {
        x = c + 0.5;
        y = r + 0.5 - h;
      } else {
        x = c + 0.5 - h;
        y = r + 0.5;
      }
      dist[(h + r) * h + c] = x * x + y * y;
    }
  }
  // Cells of the left half in the order of repeated "largest remaining distance, first found
  // wins a tie" selection: a stable sort by decreasing distance.
  std::vector<int> order(size * h);
  for (int k = 0; k < size * h; ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return dist[a] > dist[b]; });
  int denom = 2 * size * h - 1;
  for (int i = 0; i < size * h; ++i) {
    int row = order[i] / h, col = order[i] % h;
    matrix[row * size + col] = static_cast<uint8_t>(1 + (254 * 2 * i) / denom);
    int row2 = row < h ? row + h : row - h;
    matrix[row2 * size + col + h] = static_cast<uint8_t>(1 + (254 * (2 * i + 1)) / denom);
  }
}

void SplashHalftone::buildStochasticClusteredDot(int r) {
  int n = size * size;
  uint32_t state = 123;
  auto draw = [&state]() {
    state = state * 214013u + 2531011u;
    return static_cast<int>((state >> 16) & 0x7FFF);
  };
  std::vector<int> cells(n);
  for (int k = 0; k < n; ++k) cells[k] = k;  // k = row * size + column
  for (int i = 0; i < n; ++i) {
    int d = draw();
    int j = i + static_cast<int>(static_cast<int64_t>(d) * (n - i) / 32768);
    std::swap(cells[i], cells[j]);
  }
  std::vector<uint8_t> tmpl((r + 1) * (r + 1));
  for (int y = 0; y <= r; ++y)
    for (int x = 0; x <= r; ++x) tmpl[y * (r + 1) + x] = x * y <= r * r;
  std::vector<uint8_t> occupied(n, 0);
  std::vector<int> dots;
  dots.reserve(32);
  for (int k = 0; k < n; ++k) {
    int cell = cells[k];
    if (occupied[cell]) continue;
    dots.push_back(cell);
    int cx = cell % size, cy = cell / size;
    for (int dy = 0; dy <= r; ++dy) {
      for (int dx = 0; dx <= r; ++dx) {
        if (!tmpl[dy * (r + 1) + dx]) continue;
        int xs[2] = {(cx + dx) & mask, (cx - dx) & mask};
        int ys[2] = {(cy + dy) & mask, (cy - dy) & mask};
        for (int a = 0; a < 2; ++a)
          for (int b = 0; b < 2; ++b) occupied[ys[b] * size + xs[a]] = 1;
      }
    }
  }
  auto toroidal = [this](int a, int b) {
    int d = std::abs(a - b);
    return std::min(d, size - d);
  };
  // Each cell belongs to its nearest dot (toroidally), the first dot found on a tie. Every
  // cell lies in the (2r + 1)-square of some dot, so its nearest dots are within a squared
  // distance of 2r^2: each dot, in order, claims the cells of the square of side 2R + 1
  // around it (R^2 >= 2r^2) that no earlier dot holds as near, far fewer steps than every
  // cell against every dot on a large screen.
  std::vector<int> owner(n);
  std::vector<int> ownerDist(n);
  int dotCount = static_cast<int>(dots.size());
  int reach = 0;
  while (reach < size / 2 && reach * reach < 2 * r * r) ++reach;
  if ((2 * reach + 1) * (2 * reach + 1) < n) {
    std::fill(owner.begin(), owner.end(), -1);
    std::fill(ownerDist.begin(), ownerDist.end(), INT_MAX);
    for (int k = 0; k < dotCount; ++k) {
      int cx = dots[k] % size, cy = dots[k] / size;
      for (int oy = -reach; oy <= reach; ++oy) {
        int* dist = ownerDist.data() + ((cy + oy) & mask) * size;
        int* own = owner.data() + ((cy + oy) & mask) * size;
        for (int ox = -reach; ox <= reach; ++ox) {
          // Offsets within half the screen are the toroidal distances.
          int d = ox * ox + oy * oy, x = (cx + ox) & mask;
          if (d < dist[x]) {
            dist[x] = d;
            own[x] = k;
          }
        }
      }
    }
  } else {
    for (int cell = 0; cell < n; ++cell) {
      int cx = cell % size, cy = cell / size;
      int best = -1, bestD = 0;
      for (int k = 0; k < dotCount; ++k) {
        int dx = toroidal(cx, dots[k] % size), dy = toroidal(cy, dots[k] / size);
        int d = dx * dx + dy * dy;
        if (best < 0 || d < bestD) {
          best = k;
          bestD = d;
        }
      }
      owner[cell] = best;
      ownerDist[cell] = bestD;
    }
  }
  // Cells of each dot, row by row, then ordered by distance to the dot.
  std::vector<int> start(dotCount + 1, 0);
  for (int cell = 0; cell < n; ++cell) ++start[owner[cell] + 1];
  for (int k = 0; k < dotCount; ++k) start[k + 1] += start[k];
  std::vector<int> byDot(n);
  std::vector<int> fill(start.begin(), start.end() - 1);
  for (int cell = 0; cell < n; ++cell) byDot[fill[owner[cell]]++] = cell;
  for (int k = 0; k < dotCount; ++k) {
    int* b = byDot.data() + start[k];
    int m = start[k + 1] - start[k];
    std::stable_sort(b, b + m, [&](int p, int q) { return ownerDist[p] < ownerDist[q]; });
    for (int i = 0; i < m; ++i) {
      // A dot of a single cell has nothing to spread its thresholds over: it gets 255.
      matrix[b[i]] = static_cast<uint8_t>(m == 1 ? 255 : 255 - (254 * i) / (m - 1));
    }
  }
}
