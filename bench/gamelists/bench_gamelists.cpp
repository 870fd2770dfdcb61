// AddListItem and RemoveListItem on a list of 10,000 items (GB2312, Chinese names), each call
// loading, editing and atomically saving the file, beside the reference: libxml2 alone loading
// the same file, making the same edit and saving it in place (xmlSaveFileEnc: no temporary
// file, no sync). The list is restored outside the timed part, so every call sees 10,000 items.
// The files live in a folder made in the current directory (a disk, as beside the program).
// At the end the ratios ours / reference are printed.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "gamebox/core/game_lists.h"

namespace {

constexpr int kItems = 10000;

struct Fixture {
  std::string dir, path, original;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

std::string gb2312(const std::string& utf8) {
  gsize written = 0;
  gchar* out = g_convert(utf8.data(), static_cast<gssize>(utf8.size()), "GBK", "UTF-8", nullptr, &written, nullptr);
  if (!out) std::abort();
  std::string bytes(out, written);
  g_free(out);
  return bytes;
}

void restore() {
  std::ofstream out(fixture().path, std::ios::binary | std::ios::trunc);
  out << fixture().original;
}

std::string nameOf(int i) { return "经典游戏" + std::to_string(i); }
std::string urlOf(int i) { return "http://portal.test/games/" + std::to_string(i) + ".html"; }

void setUp() {
  Fixture& f = fixture();
  char tmpl[] = "bench_gamelists.XXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  f.dir = std::filesystem::absolute(tmpl);
  f.path = f.dir + "/gamefavorites.xml";
  std::string text = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<gamefavorites>\n";
  for (int i = 0; i < kItems; ++i) text += "  <item txt=\"" + nameOf(i) + "\" url=\"" + urlOf(i) + "\"/>\n";
  text += "</gamefavorites>\n";
  f.original = gb2312(text);
  restore();
  std::fprintf(stderr, "list: %d items, %zu bytes in %s\n", kItems, f.original.size(), f.dir.c_str());
}

void tearDown() { std::filesystem::remove_all(fixture().dir); }

void check(const plumo::ListResult& r, benchmark::State& s) {
  if (!r) s.SkipWithError(r.error().Message().c_str());
}

// Saving a game already in the list (the middle one) with a changed address.
void BM_AddListItem_Update(benchmark::State& s) {
  restore();
  int flip = 0;
  for (auto _ : s) check(plumo::AddListItem(fixture().path, {nameOf(kItems / 2), urlOf(++flip % 2)}), s);
}

// Saving a new game: it goes at the end.
void BM_AddListItem_New(benchmark::State& s) {
  for (auto _ : s) {
    s.PauseTiming();
    restore();
    s.ResumeTiming();
    check(plumo::AddListItem(fixture().path, {"新游戏", "http://portal.test/new.html"}), s);
  }
}

// Removing the middle item.
void BM_RemoveListItem(benchmark::State& s) {
  for (auto _ : s) {
    s.PauseTiming();
    restore();
    s.ResumeTiming();
    check(plumo::RemoveListItem(fixture().path, urlOf(kItems / 2)), s);
  }
}

// A removal that matches nothing: loaded and walked, never saved.
void BM_RemoveListItem_NoMatch(benchmark::State& s) {
  restore();
  for (auto _ : s) check(plumo::RemoveListItem(fixture().path, "http://portal.test/none.html"), s);
}

// The reference: libxml2's own load, one edit, save in place.
template <typename Edit>
void libxml2Edit(benchmark::State& s, Edit edit) {
  xmlDoc* doc = xmlReadFile(fixture().path.c_str(), nullptr, XML_PARSE_NONET);
  if (!doc) {
    s.SkipWithError("libxml2 cannot read the list");
    return;
  }
  edit(xmlDocGetRootElement(doc));
  if (xmlSaveFileEnc(fixture().path.c_str(), doc, reinterpret_cast<const char*>(doc->encoding)) < 0)
    s.SkipWithError("libxml2 cannot save the list");
  xmlFreeDoc(doc);
}

xmlNode* nthElement(xmlNode* root, int n) {
  for (xmlNode* c = root->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && n-- == 0) return c;
  return nullptr;
}

void BM_Libxml2_Update(benchmark::State& s) {
  restore();
  int flip = 0;
  for (auto _ : s)
    libxml2Edit(s, [&](xmlNode* root) {
      xmlSetProp(nthElement(root, kItems / 2), BAD_CAST "url", BAD_CAST urlOf(++flip % 2).c_str());
    });
}

void BM_Libxml2_New(benchmark::State& s) {
  for (auto _ : s) {
    s.PauseTiming();
    restore();
    s.ResumeTiming();
    libxml2Edit(s, [](xmlNode* root) {
      xmlNode* item = xmlNewChild(root, nullptr, BAD_CAST "item", nullptr);
      xmlSetProp(item, BAD_CAST "txt", BAD_CAST "新游戏");
      xmlSetProp(item, BAD_CAST "url", BAD_CAST "http://portal.test/new.html");
    });
  }
}

void BM_Libxml2_Remove(benchmark::State& s) {
  for (auto _ : s) {
    s.PauseTiming();
    restore();
    s.ResumeTiming();
    libxml2Edit(s, [](xmlNode* root) {
      xmlNode* item = nthElement(root, kItems / 2);
      xmlUnlinkNode(item);
      xmlFreeNode(item);
    });
  }
}

BENCHMARK(BM_AddListItem_Update)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libxml2_Update)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddListItem_New)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libxml2_New)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveListItem)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libxml2_Remove)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveListItem_NoMatch)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) ms_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void printRatios() const {
    std::printf("\nratio ours / libxml2 load-edit-save in place (real time):\n");
    const char* pairs[][2] = {{"BM_AddListItem_Update", "BM_Libxml2_Update"},
                              {"BM_AddListItem_New", "BM_Libxml2_New"},
                              {"BM_RemoveListItem", "BM_Libxml2_Remove"}};
    for (const auto& p : pairs) {
      auto a = ms_.find(p[0]), b = ms_.find(p[1]);
      if (a != ms_.end() && b != ms_.end() && b->second > 0)
        std::printf("  %-22s %7.2f ms / %7.2f ms = %.2f\n", p[0], a->second, b->second, a->second / b->second);
    }
  }

 private:
  std::map<std::string, double> ms_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  setUp();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  tearDown();
  benchmark::Shutdown();
  return 0;
}
