// The widget library's painting: a tree view of 10,000 items opened (built, laid out and painted
// once) and scrolled (one frame each: a new view position and a paint); trees of the most items a
// script's tree builds (262,144), flat and in folders, scrolled from the top to the end and
// selecting their last item by data; and a waveform of 1,000 bars painted, each into an off-screen
// image the size of its view. A frame has 16 ms.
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

// The most items a script's tree shows: a hidden root over either 262,143 leaves, or 511 open
// folders of 512 leaves each.
std::shared_ptr<TreeView::ItemImp> MakeLargestData(bool flat) {
    auto root = std::make_shared<TreeView::ItemImp>();
    root->isContainer = true;
    const auto leaf = [](const std::string& key) {
        auto item = std::make_shared<TreeView::ItemImp>();
        item->text = "Preset " + key;
        item->data = key;
        return item;
    };
    if (flat) {
        for (int i = 0; i < TreeView::kMaxBuiltItems - 1; ++i) root->sub.push_back(leaf(std::to_string(i)));
        return root;
    }
    for (int f = 0; f < 511; ++f) {
        auto folder = std::make_shared<TreeView::ItemImp>();
        folder->isContainer = true;
        folder->text = "Folder " + std::to_string(f);
        for (int i = 0; i < 512; ++i) folder->sub.push_back(leaf(std::to_string(f) + "." + std::to_string(i)));
        root->sub.push_back(folder);
    }
    return root;
}

const char* LastKey(bool flat) { return flat ? "262142" : "510.511"; }

// One frame of a 400-pixel view scrolled from the top to the end: the new view position and a
// paint. Argument: 1 flat, 0 in folders.
void BM_TreeViewLargestScrollToEndFrame(benchmark::State& state) {
    Framework framework;
    const bool flat = state.range(0) != 0;
    TreeView tree;
    tree.setSize(300, 400);
    tree.SetRoot(MakeLargestData(flat), false);
    if (tree.getNumRowsInTree() != TreeView::kMaxBuiltItems - 1) state.SkipWithError("the tree was cut short");
    juce::Image image(juce::Image::ARGB, 300, 400, true, juce::SoftwareImageType());
    const int end = tree.GetContentsSize().y - tree.getViewport()->getViewHeight();
    for (auto _ : state) {
        state.PauseTiming();
        tree.setScrollY(0);
        {
            juce::Graphics g(image);
            tree.paintEntireComponent(g, true);
        }
        state.ResumeTiming();
        tree.setScrollY(end);
        juce::Graphics g(image);
        tree.paintEntireComponent(g, true);
    }
    if (tree.getScrollY() != end) state.SkipWithError("the view did not reach the end");
}
BENCHMARK(BM_TreeViewLargestScrollToEndFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// SelectItemWithData of the last item with opening and scrolling, from a view at the top with the
// first item selected, and the paint of the frame. Arguments: 1 flat, 0 in folders; 1 when the
// last folder is closed first (the selection opens it, so the tree is laid out again).
void BM_TreeViewLargestSelectLastItem(benchmark::State& state) {
    Framework framework;
    const bool flat = state.range(0) != 0;
    const bool closeFolder = state.range(1) != 0;
    TreeView tree;
    tree.setSize(300, 400);
    tree.SetRoot(MakeLargestData(flat), false);
    juce::Image image(juce::Image::ARGB, 300, 400, true, juce::SoftwareImageType());
    kiv::KivTreeViewItem* lastFolder = tree.getRootItem()->getSubItem(tree.getRootItem()->getNumSubItems() - 1);
    for (auto _ : state) {
        state.PauseTiming();
        tree.SelectItemWithData(flat ? "0" : "0.0", true, false);
        if (closeFolder) lastFolder->setOpen(false);
        {
            juce::Graphics g(image);
            tree.paintEntireComponent(g, true);
        }
        state.ResumeTiming();
        tree.SelectItemWithData(LastKey(flat), true, false);
        juce::Graphics g(image);
        tree.paintEntireComponent(g, true);
    }
    const auto selected = tree.GetSelectedItemData();
    if (!selected || selected->data != LastKey(flat)) state.SkipWithError("the last item is not selected");
    if (tree.getScrollY() == 0) state.SkipWithError("the view did not scroll");
}
BENCHMARK(BM_TreeViewLargestSelectLastItem)->Args({1, 0})->Args({0, 0})->Args({0, 1})->Unit(benchmark::kMillisecond);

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
