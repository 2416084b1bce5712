/*
 * A clickable header made of a title label and a chevron inside a HoverButton. The expanded state
 * lives only in the chevron: `setExpanded` and `isExpanded` write and read it there, and nothing
 * else here holds a copy of it.
 */
#include "widgets/collapsible_section_header.hpp"

#include <QHBoxLayout>
#include <QLabel>

#include "widgets/chevron.hpp"
#include "widgets/panel_style.hpp"

namespace inkwarden {
namespace {

constexpr int kTitleSize = 13;
constexpr int kSidePadding = 8;
constexpr int kVerticalPadding = 4;

}  // namespace

CollapsibleSectionHeader::CollapsibleSectionHeader(const QString& title, bool expanded, QWidget* parent)
    : HoverButton(parent), title_(new QLabel(title, this)), chevron_(new Chevron(this)) {
    // The button's own text is set as well, even though the label is what gets drawn.
    setText(title);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(kSidePadding, kVerticalPadding, kSidePadding, kVerticalPadding);
    title_->setFont(panel::font(kTitleSize, QFont::DemiBold));
    panel::setTextColor(title_, panel::secondary(palette()));
    layout->addWidget(title_);
    layout->addStretch(1);
    layout->addWidget(chevron_, 0, Qt::AlignVCenter);
    // The label and the chevron sit on top of the button, so both are passed through to let a
    // click on them reach the header.
    passClicksThrough(title_);
    passClicksThrough(chevron_);
    // With expanded false, `setOpen` returns early and the chevron keeps its starting turn of 0.
    chevron_->setOpen(expanded);
}

void CollapsibleSectionHeader::setExpanded(bool expanded) { chevron_->setOpen(expanded); }

bool CollapsibleSectionHeader::isExpanded() const { return chevron_->isOpen(); }

}  // namespace inkwarden
