// The widget library's painting: a tree view of 10,000 items opened (built, laid out and painted
// once) and scrolled (one frame each: a new view position and a paint), and a waveform of 1,000
// bars painted, each into an off-screen image the size of its view. A frame has 16 ms.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <memory>
#include <string>

#include "gui/kiv_font_factory.h"
#include "gui/kiv_lua_tree_view.h"
#include "gui/kiv_waveform_display.h"

namespace {

using kiv::TreeView;

// 100 folders of 99 leaves under a hidden root: 10,000 items, every folder open.
std::shared_ptr<TreeView::ItemImp> MakeBrowserData() {
    auto root = std::make_shared<TreeView::ItemImp>();
    root->isContainer = true;
    for (int f = 0; f < 100; ++f) {
        auto folder = std::make_shared<TreeView::ItemImp>();
        folder->isContainer = true;
        folder->isTitle = (f % 10) == 0;
        folder->text = "Folder " + std::to_string(f);
        folder->data = "f" + std::to_string(f);
        for (int i = 0; i < 99; ++i) {
            auto leaf = std::make_shared<TreeView::ItemImp>();
            leaf->text = "Preset " + std::to_string(f) + "." + std::to_string(i);
            leaf->data = "p" + std::to_string(f) + "." + std::to_string(i);
            leaf->isChecked = (i % 7) == 0;
            folder->sub.push_back(leaf);
        }
        root->sub.push_back(folder);
    }
    return root;
}

struct Framework {
    Framework() {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
#ifdef QV_GUI_DATA_DIR
        kiv::FontFactory::SetFontPath(QV_GUI_DATA_DIR "/Fonts");
#endif
    }
    juce::ScopedJuceInitialiser_GUI gui;
};

void BM_TreeView10000ItemsOpen(benchmark::State& state) {
    Framework framework;
    const auto data = MakeBrowserData();
    juce::Image image(juce::Image::ARGB, 300, 600, true, juce::SoftwareImageType());
    for (auto _ : state) {
        TreeView tree;
        tree.setSize(300, 600);
        tree.SetRoot(data, false);
        juce::Graphics g(image);
        tree.paintEntireComponent(g, true);
    }
}
BENCHMARK(BM_TreeView10000ItemsOpen)->Unit(benchmark::kMillisecond);

void BM_TreeView10000ItemsScrollFrame(benchmark::State& state) {
    Framework framework;
    TreeView tree;
    tree.setSize(300, 600);
    tree.SetRoot(MakeBrowserData(), false);
    tree.SelectItemWithData("p50.3", false, false);
    juce::Image image(juce::Image::ARGB, 300, 600, true, juce::SoftwareImageType());
    int y = 0;
    for (auto _ : state) {
        y = (y + 37) % 180000;   // about a row and a half per frame, across the whole tree
        tree.setScrollY(y);
        juce::Graphics g(image);
        tree.paintEntireComponent(g, true);
    }
}
BENCHMARK(BM_TreeView10000ItemsScrollFrame)->Unit(benchmark::kMillisecond);

void BM_Waveform1000BarsPaint(benchmark::State& state) {
    Framework framework;
    kiv::ui::WaveformDisplayFrontend display(4004, 100, 1000);
    for (int i = 0; i < 1000; ++i) {
        display.Values().values[2 * i] = std::sin(i * 0.05f);
        display.Values().values[2 * i + 1] = -0.5f * std::sin(i * 0.05f);
    }
    juce::Image image(juce::Image::ARGB, 4004, 100, true, juce::SoftwareImageType());
    for (auto _ : state) {
        juce::Graphics g(image);
        display.Paint(0, 0, g);
    }
}
BENCHMARK(BM_Waveform1000BarsPaint)->Unit(benchmark::kMicrosecond);

}  // namespace
