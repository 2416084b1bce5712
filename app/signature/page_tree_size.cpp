#include "signature/page_tree_size.hpp"

#include "platform/work_stop.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <set>
#include <vector>

namespace inkwarden {

namespace {

/// One inner node on the way down: its kids and the next one to visit.
struct Step {
    QPDFObjectHandle kids;
    int next = 0;
    QPDFObjGen node;
};

}  // namespace

PageTreeSize measurePageTree(QPDF& pdf, std::size_t limit) {
    auto root = pdf.getRoot().getKey("/Pages");
    if (!root.isDictionary()) return PageTreeSize::withinLimit;
    // A viewer may trust /Count alone and lay out that many pages.
    auto count = root.getKey("/Count");
    if (count.isInteger() && count.getIntValue() > static_cast<long long>(limit)) return PageTreeSize::overLimit;
    auto kids = root.getKey("/Kids");
    if (!kids.isArray()) return PageTreeSize::withinLimit;

    // Inner nodes named many times over, or kids that are no pages at all, cost work without
    // adding pages: the references visited have a bound of their own.
    const std::size_t maxVisits = 4 * limit + 1024;
    std::size_t pages = 0;
    std::size_t visits = 0;
    std::vector<Step> path{{kids, 0, root.getObjGen()}};
    std::set<QPDFObjGen> onPath{root.getObjGen()};
    while (!path.empty()) {
        auto& step = path.back();
        if (step.next >= step.kids.getArrayNItems()) {
            onPath.erase(step.node);
            path.pop_back();
            continue;
        }
        auto kid = step.kids.getArrayItem(step.next++);
        if (++visits > maxVisits) return PageTreeSize::overLimit;
        if (visits % 256 == 0) stopIfGivenUp();
        if (!kid.isDictionary()) continue;  // the PDF reader judges what is no page
        auto grandKids = kid.getKey("/Kids");
        if (!grandKids.isArray()) {
            if (++pages > limit) return PageTreeSize::overLimit;
            continue;
        }
        // Only indirect objects can lead back up; a direct node has no number of its own.
        const auto node = kid.getObjGen();
        if (kid.isIndirect() && !onPath.insert(node).second) return PageTreeSize::loops;
        path.push_back({grandKids, 0, kid.isIndirect() ? node : QPDFObjGen()});
    }
    return PageTreeSize::withinLimit;
}

}  // namespace inkwarden
