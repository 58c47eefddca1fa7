// Throughput of the config update steps on a player-sized config.cfg and on 1, 16 and 64 MiB.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config_gen.h"
#include "config_update.h"

namespace {

namespace fs = std::filesystem;
using namespace flightmode;

struct Sample {
  std::string name;
  std::string path;
  std::string bytes;
};

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void setBytes(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void readFileBench(benchmark::State& state, const Sample* s) {
  for (auto _ : state) {
    ReadFileResult r = readFile(s->path);
    if (!r.error.empty()) state.SkipWithError(r.error.c_str());
    benchmark::DoNotOptimize(r.content.lines.data());
  }
  setBytes(state, s->bytes.size());
}

void editcfgBench(benchmark::State& state, const Sample* s) {
  ReadFileResult r = readFile(s->path);
  // Both settings are present, so every pass does the same work on the same list.
  for (auto _ : state) {
    std::string out = editcfg(r.content.lines);
    benchmark::DoNotOptimize(out.data());
  }
  setBytes(state, s->bytes.size());
}

void writeFileBench(benchmark::State& state, const Sample* s) {
  ReadFileResult r = readFile(s->path);
  const std::string out = editcfg(r.content.lines);
  const std::string target = s->path + ".out";
  writeBytes(target, s->bytes);
  for (auto _ : state) {
    std::string error = writeFile(target, out);
    if (!error.empty()) state.SkipWithError(error.c_str());
  }
  setBytes(state, out.size());
  fs::remove(target);
}

void flushEditBench(benchmark::State& state, const Sample* s) {
  const std::string target = s->path + ".flush";
  for (auto _ : state) {
    state.PauseTiming();
    writeBytes(target, s->bytes);
    state.ResumeTiming();
    FlushResult r = flushEdit(target);
    if (!r.ok) state.SkipWithError(r.error.c_str());
  }
  setBytes(state, s->bytes.size());
  fs::remove(target);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // A fresh folder only this process can enter: a name another user could guess and plant a
  // link at would have the benchmark write through it.
  std::string folder = (fs::temp_directory_path() / "flightmode-bench-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = folder;

  std::vector<Sample> samples;
  samples.push_back({"config.cfg", "", bench::makeRealisticConfig()});
  for (std::size_t mib : {1, 16, 64}) {
    samples.push_back({std::to_string(mib) + "MiB", "", bench::makeConfig(mib << 20)});
  }
  for (Sample& s : samples) {
    s.path = (dir / (s.name + ".cfg")).string();
    writeBytes(s.path, s.bytes);
  }
  for (const Sample& s : samples) {
    // Wall time: the kernel's share of a read or write is the point of measuring them.
    benchmark::RegisterBenchmark(("readFile/" + s.name).c_str(), readFileBench, &s)->UseRealTime();
    benchmark::RegisterBenchmark(("editcfg/" + s.name).c_str(), editcfgBench, &s)->UseRealTime();
    benchmark::RegisterBenchmark(("writeFile/" + s.name).c_str(), writeFileBench, &s)->UseRealTime();
    benchmark::RegisterBenchmark(("flushEdit/" + s.name).c_str(), flushEditBench, &s)->UseRealTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(dir);
  return 0;
}
