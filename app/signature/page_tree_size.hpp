#pragma once

#include <cstddef>

class QPDF;

namespace inkwarden {

/// What a walk of a PDF's page tree found.
enum class PageTreeSize {
    /// At most the limit of pages (or no tree the walk could read: the PDF reader judges that).
    withinLimit,
    /// More pages than the limit, by the tree's own /Count or by its /Kids.
    overLimit,
    /// A node of the tree lies below itself.
    loops,
};

/// Measures the page tree of `pdf` without building its list of pages, which copies a page for
/// each time it is named (a few kilobytes naming one page a million times would take gigabytes):
/// the root's /Count is read, then /Kids are walked, each reference to a page counting once, and
/// the walk stops as soon as it passes `limit` pages (or visits far more references than that
/// many pages need). Any thread; checks `stopIfGivenUp` as it goes.
PageTreeSize measurePageTree(QPDF& pdf, std::size_t limit);

}  // namespace inkwarden
