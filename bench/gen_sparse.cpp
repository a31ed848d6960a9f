// Writes a sparse test system as two Matrix Market files, A and b:
//
//   gen_sparse grid2d A.mtx b.mtx [M]      the five-point Laplacian of an M x M
//                                          grid (default 1000), shifted by 0.1
//   gen_sparse grid3d A.mtx b.mtx [M]      the seven-point one of M^3 (default 100)
//   gen_sparse pagerank A.mtx b.mtx [N]    I - 0.85 P^T of a random graph of N
//                                          nodes (default 10^6) with power-law
//                                          degrees, about 10 edges a node
//
// b is all ones. Values in the shortest round-trip text; entries row by row.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct Writer {
  std::FILE* f;
  std::string text;
  explicit Writer(const char* path) : f(std::fopen(path, "wb")) {
    if (f == nullptr) {
      std::perror(path);
      std::exit(1);
    }
  }
  void number(double v) {
    char buf[32];
    text.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  }
  void integer(std::uint64_t v) {
    char buf[24];
    text.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  }
  void entry(std::uint64_t i, std::uint64_t j, double v) {
    integer(i + 1);
    text += ' ';
    integer(j + 1);
    text += ' ';
    number(v);
    text += '\n';
    if (text.size() > (1 << 20)) flush();
  }
  void flush() {
    std::fwrite(text.data(), 1, text.size(), f);
    text.clear();
  }
  ~Writer() {
    flush();
    std::fclose(f);
  }
};

// The rows of A: for each row its (column, value) entries, ascending.
using Row = std::vector<std::pair<std::uint32_t, double>>;

template <class RowOf>
void writeMatrix(const char* path, std::uint64_t n, std::uint64_t nonzeros, RowOf&& rowOf) {
  Writer w(path);
  w.text = "%%MatrixMarket matrix coordinate real general\n";
  w.integer(n);
  w.text += ' ';
  w.integer(n);
  w.text += ' ';
  w.integer(nonzeros);
  w.text += '\n';
  Row row;
  for (std::uint64_t i = 0; i < n; ++i) {
    row.clear();
    rowOf(i, row);
    for (const auto& [j, v] : row) w.entry(i, j, v);
  }
}

void writeOnes(const char* path, std::uint64_t n) {
  Writer w(path);
  w.text = "%%MatrixMarket matrix array real general\n";
  w.integer(n);
  w.text += " 1\n";
  for (std::uint64_t i = 0; i < n; ++i) {
    w.text += "1\n";
    if (w.text.size() > (1 << 20)) w.flush();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: gen_sparse grid2d|grid3d|pagerank A.mtx b.mtx [SIZE]\n");
    return 2;
  }
  const std::string family = argv[1];
  const long size = argc > 4 ? std::atol(argv[4]) : 0;
  if (family == "grid2d" || family == "grid3d") {
    const bool three = family == "grid3d";
    const std::uint64_t m = size > 0 ? static_cast<std::uint64_t>(size) : (three ? 100 : 1000);
    const std::uint64_t n = three ? m * m * m : m * m;
    const std::uint64_t d = three ? 3 : 2;
    // Each of the d directions has m - 1 neighbours a line, two entries each.
    const std::uint64_t lines = n / m;
    const std::uint64_t nonzeros = n + 2 * d * lines * (m - 1);
    const double diagonal = 2.0 * static_cast<double>(d) + 0.1;
    writeMatrix(argv[2], n, nonzeros, [&](std::uint64_t i, Row& row) {
      const std::uint64_t strides[3] = {1, m, m * m};
      for (std::uint64_t k = d; k-- > 0;)  // the neighbours below, far ones first
        if ((i / strides[k]) % m > 0)
          row.push_back({static_cast<std::uint32_t>(i - strides[k]), -1.0});
      row.push_back({static_cast<std::uint32_t>(i), diagonal});
      for (std::uint64_t k = 0; k < d; ++k)
        if ((i / strides[k]) % m + 1 < m)
          row.push_back({static_cast<std::uint32_t>(i + strides[k]), -1.0});
    });
    writeOnes(argv[3], n);
    return 0;
  }
  if (family == "pagerank") {
    const std::uint64_t n = size > 0 ? static_cast<std::uint64_t>(size) : 1000000;
    std::mt19937_64 rng(26);
    // Out-degrees from a power law (Pareto from 2, exponent 1.1, at most 2000);
    // targets drawn with a power-law popularity (node k picked about as
    // often as k^-0.8, in a shuffled order).
    std::vector<std::uint32_t> order(n);
    for (std::uint64_t k = 0; k < n; ++k) order[k] = static_cast<std::uint32_t>(k);
    std::shuffle(order.begin(), order.end(), rng);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    auto popular = [&] {
      const double x = std::pow(u(rng), 1.0 / 0.2);  // density ~ x^-0.8 on (0, 1]
      return order[std::min<std::uint64_t>(n - 1, static_cast<std::uint64_t>(x * n))];
    };
    std::vector<std::vector<std::uint32_t>> in(n);  // in[i]: the sources of edges into i
    std::vector<std::uint32_t> out_degree(n, 0);
    std::uint64_t edges = 0;
    std::vector<std::uint32_t> targets;
    for (std::uint64_t j = 0; j < n; ++j) {
      const double degree = std::floor(2.0 * std::pow(1.0 - u(rng), -1.0 / 1.1));
      targets.clear();
      for (std::uint64_t e = 0; e < std::min(2000.0, degree); ++e) {
        const std::uint32_t t = popular();
        if (t != j) targets.push_back(t);
      }
      std::sort(targets.begin(), targets.end());
      targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
      out_degree[j] = static_cast<std::uint32_t>(targets.size());
      for (std::uint32_t t : targets) in[t].push_back(static_cast<std::uint32_t>(j));
      edges += targets.size();
    }
    writeMatrix(argv[2], n, n + edges, [&](std::uint64_t i, Row& row) {
      std::vector<std::uint32_t>& sources = in[i];
      std::sort(sources.begin(), sources.end());
      bool diagonal = false;
      for (std::uint32_t j : sources) {
        if (!diagonal && j > i) {
          row.push_back({static_cast<std::uint32_t>(i), 1.0});
          diagonal = true;
        }
        row.push_back({j, -0.85 / out_degree[j]});
      }
      if (!diagonal) row.push_back({static_cast<std::uint32_t>(i), 1.0});
      sources = {};
    });
    writeOnes(argv[3], n);
    std::fprintf(stderr, "%llu nodes, %llu edges\n", static_cast<unsigned long long>(n),
                 static_cast<unsigned long long>(edges));
    return 0;
  }
  std::fprintf(stderr, "gen_sparse: unknown family '%s'\n", family.c_str());
  return 2;
}
