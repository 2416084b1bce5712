#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "state/app_settings.hpp"
#include "support/test_settings.hpp"

namespace {


/// The settings in a folder of their own, as the host reads them for every request.
struct SettingsFolder {
    SettingsFolder() {
        sandbox.settings.file().update([](boost::json::object& settings) {
            settings["port"] = 40001;
            settings["token"] = std::string(48, 'a');
            settings["companyText"] = "ACME Ltd\nHigh Street 1\n12345 Springfield";
            settings["hasConnectedClient"] = true;
        });
    }
    testing_support::TemporarySettings sandbox;
};

// A read while nothing changed: one look at the folders' reports.
void BM_SettingsRead_Remembered(benchmark::State& state) {
    SettingsFolder folder;
    for (auto _ : state) benchmark::DoNotOptimize(folder.sandbox.settings.companyText());
}
BENCHMARK(BM_SettingsRead_Remembered);

// A read after a folder on the way changed: the trust in every folder is checked and the file
// looked at again, as every read would be without the memo.
void BM_SettingsRead_AfterAFolderChanged(benchmark::State& state) {
    SettingsFolder folder;
    const auto config = folder.sandbox.settings.file().path().parent_path();
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::permissions(config, std::filesystem::perms::owner_all);
        state.ResumeTiming();
        benchmark::DoNotOptimize(folder.sandbox.settings.companyText());
    }
}
BENCHMARK(BM_SettingsRead_AfterAFolderChanged);

}  // namespace
