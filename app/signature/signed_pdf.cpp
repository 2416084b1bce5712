#include "signature/signed_pdf.hpp"

#include "platform/work_stop.hpp"
#include "signature/pdf_geometry.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Discard.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <set>

namespace inkwarden {

namespace {

/// A number as PDF content writes it, whatever the process locale.
std::string number(double value) {
    char text[64];
    auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 4);
    if (error != std::errc()) return "0";
    std::string result(text, end);
    // Trailing zeros only cost bytes.
    while (result.size() > 1 && result.back() == '0') result.pop_back();
    if (result.back() == '.') result.pop_back();
    if (result == "-0") result = "0";
    return result;
}

/// `data` deflated.
std::string deflated(std::string_view data) {
    Pl_Buffer buffer("deflated");
    Pl_Flate flate("deflate", &buffer, Pl_Flate::a_deflate);
    flate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
    flate.finish();
    auto bytes = buffer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(bytes->getBuffer()), bytes->getSize());
}

/// A stream of `data` deflated, with `dictionary`.
QPDFObjectHandle deflatedStream(QPDF& pdf, std::string_view data, QPDFObjectHandle dictionary) {
    auto stream = QPDFObjectHandle::newStream(&pdf, deflated(data));
    dictionary.replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
    stream.replaceDict(dictionary);
    return stream;
}

/// An RGB image XObject with the image's alpha as its soft mask (none when fully opaque). Where
/// the image is clear, the colour under the mask is the ink's own, so edges blend into ink and
/// not into black; a 1-bit mask of the same shape lets readers that ignore soft masks show the
/// ink without a block around it.
QPDFObjectHandle imageXObject(QPDF& pdf, const QImage& source) {
    const auto image = source.convertToFormat(QImage::Format_RGBA8888);  // not premultiplied
    const int width = image.width(), height = image.height();
    const std::size_t count = static_cast<std::size_t>(width) * height;
    std::string rgb(count * 3, '\0');
    std::string alpha(count, '\0');
    const std::size_t stride = (static_cast<std::size_t>(width) + 7) / 8;
    std::string stencil(stride * height, '\0');
    std::uint64_t weight = 0, red = 0, green = 0, blue = 0;
    std::size_t c = 0, a = 0;
    for (int y = 0; y < height; ++y) {
        const auto* line = image.constScanLine(y);
        for (int x = 0; x < width; ++x, line += 4) {
            rgb[c++] = static_cast<char>(line[0]);
            rgb[c++] = static_cast<char>(line[1]);
            rgb[c++] = static_cast<char>(line[2]);
            alpha[a++] = static_cast<char>(line[3]);
            weight += line[3], red += line[0] * line[3], green += line[1] * line[3], blue += line[2] * line[3];
            // A set bit masks the sample out.
            if (line[3] < 128) stencil[y * stride + x / 8] |= static_cast<char>(0x80 >> (x % 8));
        }
    }
    const bool opaque = weight == 255 * static_cast<std::uint64_t>(count);
    if (!opaque && weight > 0) {
        const char ink[3] = {static_cast<char>(red / weight), static_cast<char>(green / weight),
                             static_cast<char>(blue / weight)};
        for (std::size_t i = 0; i < count; ++i) {
            if (alpha[i] == 0) std::copy(ink, ink + 3, rgb.begin() + static_cast<std::ptrdiff_t>(i * 3));
        }
    }
    auto dictionary = [&](const char* colorSpace) {
        auto d = QPDFObjectHandle::newDictionary();
        d.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        d.replaceKey("/Width", QPDFObjectHandle::newInteger(width));
        d.replaceKey("/Height", QPDFObjectHandle::newInteger(height));
        if (colorSpace) {
            d.replaceKey("/ColorSpace", QPDFObjectHandle::newName(colorSpace));
            d.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
        } else {
            d.replaceKey("/ImageMask", QPDFObjectHandle::newBool(true));
            d.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(1));
        }
        return d;
    };
    auto result = deflatedStream(pdf, rgb, dictionary("/DeviceRGB"));
    if (!opaque) {
        result.getDict().replaceKey("/SMask", deflatedStream(pdf, alpha, dictionary("/DeviceGray")));
        result.getDict().replaceKey("/Mask", deflatedStream(pdf, stencil, dictionary(nullptr)));
    }
    return result;
}

/// Names that one resource dictionary does not use yet.
class FreshNames {
public:
    FreshNames(QPDFObjectHandle dictionary, std::string prefix) : prefix_(std::move(prefix)) {
        for (const auto& key : dictionary.getKeys()) taken_.insert(key);
    }
    std::string take() {
        for (;;) {
            auto name = prefix_ + std::to_string(next_++);
            if (taken_.insert(name).second) return name;
        }
    }

private:
    std::string prefix_;
    std::set<std::string> taken_;
    int next_ = 0;
};

/// A dictionary under `key` of `owner` that belongs to `owner` alone, so that adding to it
/// changes no other page; it starts as a copy of what was there.
QPDFObjectHandle ownDictionary(QPDFObjectHandle owner, const std::string& key) {
    auto existing = owner.getKey(key);
    auto own = existing.isDictionary() ? existing.shallowCopy() : QPDFObjectHandle::newDictionary();
    owner.replaceKey(key, own);
    return own;
}

/// Links keep working and notes keep their text: they stay annotations, as do the popups of the
/// notes. Every other annotation is drawn into the page as it looks.
bool staysAnnotation(QPDFObjectHandle annotation) {
    auto subtype = annotation.getKey("/Subtype");
    if (subtype.isNameAndEquals("/Link") || subtype.isNameAndEquals("/Text")) return true;
    if (subtype.isNameAndEquals("/Popup")) {
        auto parent = annotation.getKey("/Parent");
        return parent.isDictionary() && parent.getKey("/Subtype").isNameAndEquals("/Text");
    }
    return false;
}

/// An annotation that is neither drawn into its page nor dropped: it stays as it is.
bool keptAsAnnotation(QPDFObjectHandle annotation, QPDFObjectHandle look) {
    if (staysAnnotation(annotation)) return true;
    // A field shows nothing without its appearance; another kind is drawn by viewers from its
    // own entries.
    return !look.isStream() && !annotation.getKey("/Subtype").isNameAndEquals("/Widget");
}

/// The annotations that nothing but their pages' lists of annotations keeps, with the number of
/// times those lists name each: once drawn for the last time, such an annotation is let go, which
/// changes nothing written, since nothing written refers to it any more.
using Releasable = std::map<QPDFObjGen, int>;

/// Lets go of what the object `og` holds. It becomes an empty dictionary, not null: qpdf reads a
/// key whose value is null as a missing one, and references to it must still read as such.
void letGo(QPDF& pdf, QPDFObjGen og) { pdf.replaceObject(og, QPDFObjectHandle::newDictionary()); }

/// The objects `object` refers to itself (not through the objects it refers to), but for those
/// under the key `skipped` of a dictionary.
std::vector<QPDFObjGen> referencesOf(QPDFObjectHandle object, std::string_view skipped = {}) {
    std::vector<QPDFObjGen> references;
    std::vector<QPDFObjectHandle> open{object.isStream() ? object.getDict() : object};
    while (!open.empty()) {
        auto next = std::move(open.back());
        open.pop_back();
        const auto take = [&](QPDFObjectHandle value) {
            // Only what is written out in place is looked into: a reference is not resolved.
            if (value.isIndirect()) references.push_back(value.getObjGen());
            else if (value.isArray() || value.isDictionary()) open.push_back(std::move(value));
        };
        if (next.isArray()) {
            for (auto& item : next.aitems()) take(item);
        } else if (next.isDictionary()) {
            for (auto& [key, value] : next.ditems())
                if (key != skipped) take(value);
        }
    }
    return references;
}

/// What a look through a document's objects learns, each object let go once read.
struct ObjectSurvey {
    /// What each object refers to itself.
    std::map<QPDFObjGen, std::vector<QPDFObjGen>> references;
    /// The annotations that go from their pages, with the number of pages' lists naming them.
    Releasable going;
    /// Whether each annotation the pages name stays one.
    std::map<QPDFObjGen, bool> stays;
    /// Those that stay, once for every list naming them.
    std::vector<QPDFObjGen> kept;
    std::set<QPDFObjGen> pages;
    /// The pages' lists of annotations that are objects of their own.
    std::set<QPDFObjGen> lists;
};

/// One naming of `annotation` by a page's list. One that goes is let go at once; one that stays
/// is kept for a popup to tell its parent by.
void surveyAnnotation(QPDF& pdf, QPDFObjectHandle annotation, ObjectSurvey& survey) {
    if (!annotation.isIndirect()) return;
    const auto og = annotation.getObjGen();
    auto [fate, first] = survey.stays.try_emplace(og, false);
    if (first) {
        if (!annotation.isDictionary()) return;  // dropped from the page
        fate->second = keptAsAnnotation(annotation, QPDFAnnotationObjectHelper(annotation).getAppearanceStream("/N"));
        if (!fate->second) {
            survey.references[og] = referencesOf(annotation);
            letGo(pdf, og);
        }
    }
    if (fate->second) survey.kept.push_back(og);
    else if (survey.references.count(og)) ++survey.going[og];
}

/// What the pages' lists name.
void surveyAnnotations(QPDF& pdf, ObjectSurvey& survey) {
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        survey.pages.insert(page.getObjectHandle().getObjGen());
        auto annotations = page.getObjectHandle().getKey("/Annots");
        if (annotations.isIndirect()) survey.lists.insert(annotations.getObjGen());
        if (!annotations.isArray()) continue;
        int n = 0;
        for (auto& annotation : annotations.aitems()) {
            if (++n % 256 == 0) stopIfGivenUp();
            surveyAnnotation(pdf, annotation, survey);
        }
    }
}

/// Every other object's references, but for the pages' lists of annotations and the form, which
/// are written anew. An object stream is kept: the objects in it are read from it.
void surveyObjects(QPDF& pdf, QPDFObjGen root, ObjectSurvey& survey) {
    std::size_t n = 0;
    for (const auto& [og, entry] : pdf.getXRefTable()) {
        if (++n % 256 == 0) stopIfGivenUp();
        if (survey.references.count(og) || survey.lists.count(og)) continue;
        auto object = pdf.getObjectByObjGen(og);
        survey.references[og] =
            referencesOf(object, og == root ? "/AcroForm" : survey.pages.count(og) ? "/Annots" : "");
        if (!object.isStream()) letGo(pdf, og);
    }
}

/// What the written file reaches: from `trailer` and from the annotations that stay.
std::set<QPDFObjGen> reachedFrom(QPDFObjectHandle trailer, ObjectSurvey& survey) {
    std::set<QPDFObjGen> reached;
    auto open = referencesOf(trailer);
    open.insert(open.end(), survey.kept.begin(), survey.kept.end());
    while (!open.empty()) {
        const auto og = open.back();
        open.pop_back();
        if (!reached.insert(og).second) continue;
        if (auto found = survey.references.find(og); found != survey.references.end()) {
            open.insert(open.end(), found->second.begin(), found->second.end());
            survey.references.erase(found);
        }
    }
    return reached;
}

/// The annotations of `source` that nothing written refers to once they are drawn. Read with a
/// parse of its own that lets go of each object once it has looked at it, so that no more than
/// an object stream's worth of them is held at once.
Releasable releasableAnnotations(std::string_view source) {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("document", source.data(), source.size());
    auto trailer = pdf.getTrailer();
    ObjectSurvey survey;
    surveyAnnotations(pdf, survey);
    surveyObjects(pdf, trailer.getKey("/Root").getObjGen(), survey);
    const auto reached = reachedFrom(trailer, survey);
    // A loop, not std::erase_if: clang builds the files that include qpdf as C++17.
    for (auto entry = survey.going.begin(); entry != survey.going.end();) {
        if (reached.count(entry->first) || survey.pages.count(entry->first)) entry = survey.going.erase(entry);
        else ++entry;
    }
    return std::move(survey.going);
}

/// Once `annotation` is done with on a page: lets it go after its last page.
void doneWith(QPDF& pdf, QPDFObjectHandle annotation, Releasable* releasable) {
    if (!releasable || !annotation.isIndirect()) return;
    const auto found = releasable->find(annotation.getObjGen());
    if (found == releasable->end() || --found->second > 0) return;
    letGo(pdf, found->first);
    releasable->erase(found);
}

/// One page being signed: what gets drawn over its own content.
class PageSigning {
public:
    /// `generated`: the fields' appearances were just made, and are only drawn once read.
    /// `releasable`: annotations to let go once drawn (none when null).
    PageSigning(QPDF& pdf, QPDFPageObjectHelper& page, const PageGeometry& geometry, bool generated,
                Releasable* releasable)
        : pdf_(pdf), page_(page), geometry_(geometry), generated_(generated), releasable_(releasable) {}

    /// Draws the appearance of every visible annotation into the page and removes it, except for
    /// those that stay annotations. In one pass, whatever the number of annotations.
    void flattenAnnotations() {
        auto dictionary = page_.getObjectHandle();
        auto annotations = dictionary.getKey("/Annots");
        if (!annotations.isArray()) return;
        auto kept = QPDFObjectHandle::newArray();
        int n = 0;
        for (auto& annotation : annotations.aitems()) {
            if (++n % 256 == 0) stopIfGivenUp();
            if (!annotation.isDictionary()) continue;
            QPDFAnnotationObjectHelper helper(annotation);
            auto look = helper.getAppearanceStream("/N");
            if (keptAsAnnotation(annotation, look)) kept.appendItem(annotation);
            else if (look.isStream()) drawAppearance(annotation, helper, look);
            doneWith(pdf_, annotation, releasable_);
        }
        if (kept.getArrayNItems() > 0) dictionary.replaceKey("/Annots", kept);
        else dictionary.removeKey("/Annots");
    }

    /// Draws `annotation`, whose appearance is `look`, into the page.
    void drawAppearance(QPDFObjectHandle annotation, QPDFAnnotationObjectHelper& helper, QPDFObjectHandle look) {
        if (generated_ && annotation.getKey("/Subtype").isNameAndEquals("/Widget")) {
            // A made appearance holds its text only once its data is read: a writer that copies
            // stream data as it is would write it empty.
            auto data = look.getStreamData(qpdf_dl_generalized);
            look.replaceStreamData(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()),
                                   QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
        }
        auto lookDictionary = look.getDict();
        lookDictionary.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        lookDictionary.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
        const auto name = xobjectName();
        const auto drawn = helper.getPageContentForAppearance(name, geometry_.rotation);
        if (drawn.empty()) return;  // hidden
        xobjects_.replaceKey(name, look);
        auto layer = annotation.getKey("/OC");
        if (layer.isDictionary()) {
            // Shown only while its layer is, as the annotation was.
            const auto property = propertyName();
            properties_.replaceKey(property, layer);
            content_ += "/OC " + property + " BDC\n" + drawn + "EMC\n";
        } else {
            content_ += drawn;
        }
    }

    /// Draws `image` into `rect` of the page as displayed.
    void draw(QPDFObjectHandle image, const QRectF& rect) {
        if (overlays_.empty()) {
            // From the page as displayed back into the page's own space.
            const auto m = geometry_.toDisplayed().inverted();
            overlays_ = "q " + number(m.m11()) + " " + number(m.m12()) + " " + number(m.m21()) + " " + number(m.m22()) +
                        " " + number(m.dx()) + " " + number(m.dy()) + " cm\n";
        }
        const auto name = xobjectName();
        xobjects_.replaceKey(name, image);
        overlays_ += "q " + number(rect.width()) + " 0 0 " + number(rect.height()) + " " + number(rect.x()) + " " +
                     number(rect.y()) + " cm " + name + " Do Q\n";
    }

    /// Puts what was drawn after the page's own content, which is wrapped so that whatever state
    /// it leaves does not reach it. A page with nothing drawn stays as it was.
    void finish() {
        if (content_.empty() && overlays_.empty()) return;
        if (!overlays_.empty()) overlays_ += "Q\n";
        page_.addPageContents(QPDFObjectHandle::newStream(&pdf_, "q\n"), true);
        page_.addPageContents(QPDFObjectHandle::newStream(&pdf_, "\nQ\n" + content_ + overlays_), false);
    }

private:
    /// The page's resources, which become its own, starting from those it has or inherits.
    QPDFObjectHandle resources() {
        if (!resources_.isDictionary()) {
            auto inherited = page_.getAttribute("/Resources", false);
            resources_ = inherited.isDictionary() ? inherited.shallowCopy() : QPDFObjectHandle::newDictionary();
            page_.getObjectHandle().replaceKey("/Resources", resources_);
        }
        return resources_;
    }

    std::string xobjectName() {
        if (!names_) {
            xobjects_ = ownDictionary(resources(), "/XObject");
            names_.emplace(xobjects_, "/Iw");
        }
        return names_->take();
    }

    std::string propertyName() {
        if (!propertyNames_) {
            properties_ = ownDictionary(resources(), "/Properties");
            propertyNames_.emplace(properties_, "/IwOC");
        }
        return propertyNames_->take();
    }

    QPDF& pdf_;
    QPDFPageObjectHelper& page_;
    const PageGeometry& geometry_;
    bool generated_;
    Releasable* releasable_;
    QPDFObjectHandle resources_;
    QPDFObjectHandle xobjects_;
    std::optional<FreshNames> names_;
    QPDFObjectHandle properties_;
    std::optional<FreshNames> propertyNames_;
    std::string content_;
    std::string overlays_;
};

/// One XObject per distinct image, however many pages show it.
class Images {
public:
    explicit Images(QPDF& pdf) : pdf_(pdf) {}
    QPDFObjectHandle of(const QImage& source) {
        auto [it, added] = images_.try_emplace(source.cacheKey());
        if (added) {
            it->second = imageXObject(pdf_, source);
            clear_ = clear_ || it->second.getDict().hasKey("/SMask");
        }
        return it->second;
    }
    /// Some image has parts that show what lies under it.
    bool anyClear() const { return clear_; }

private:
    QPDF& pdf_;
    std::map<qint64, QPDFObjectHandle> images_;
    bool clear_ = false;
};

/// Appends what qpdf writes to a string, so the written file is held once.
class ToString final : public Pipeline {
public:
    explicit ToString(std::string& out) : Pipeline("signed copy", nullptr), out_(out) {}
    void write(unsigned char const* data, size_t length) override {
        out_.append(reinterpret_cast<const char*>(data), length);
    }
    void finish() override {}

private:
    std::string& out_;
};

/// Throws when the page's content cannot be decoded: such a page cannot be drawn.
void requireReadableContent(QPDFPageObjectHelper& page) {
    Pl_Discard discard;
    page.pipeContents(&discard);
}

}  // namespace

namespace {

/// The annotations of `source` to let go once drawn; none when it cannot be told: the document is
/// then written as a whole.
Releasable releasableIn(std::string_view source) {
    try {
        return releasableAnnotations(source);
    } catch (const WorkStopped&) {
        throw;
    } catch (const std::exception&) {
        return {};
    }
}

/// Makes the appearances that fields lack when the document asks for them; true when it did.
bool generateAppearances(QPDF& pdf) {
    QPDFAcroFormDocumentHelper form(pdf);
    if (!form.getNeedAppearances()) return false;
    form.generateAppearancesIfNeeded();
    return true;
}

}  // namespace

void SignedPDF::drawAnnotations(QPDF& pdf, std::string_view source) {
    auto releasable = releasableIn(source);
    const bool generated = generateAppearances(pdf);
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        stopIfGivenUp();
        auto geometry = PageGeometry::of(page);
        if (!geometry) continue;
        PageSigning signing(pdf, page, *geometry, generated, &releasable);
        signing.flattenAnnotations();
        signing.finish();
    }
    pdf.getRoot().removeKey("/AcroForm");
}

std::optional<std::string> SignedPDF::write(std::string_view source, const std::vector<Overlay>& overlays) {
    try {
        auto releasable = releasableIn(source);
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("document", source.data(), source.size());
        // Field values that have no appearance yet get one, as viewers draw them.
        const bool generated = generateAppearances(pdf);
        auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
        std::vector<std::vector<const Overlay*>> onPage(pages.size());
        for (const auto& overlay : overlays) {
            if (overlay.page >= 0 && static_cast<std::size_t>(overlay.page) < pages.size() && !overlay.image.isNull())
                onPage[overlay.page].push_back(&overlay);
        }
        Images images(pdf);
        for (std::size_t i = 0; i < pages.size(); ++i) {
            stopIfGivenUp();
            auto& page = pages[i];
            auto geometry = PageGeometry::of(page);
            if (!geometry) return std::nullopt;
            requireReadableContent(page);
            PageSigning signing(pdf, page, *geometry, generated, &releasable);
            signing.flattenAnnotations();
            for (const auto* overlay : onPage[i]) signing.draw(images.of(overlay->image), overlay->rect);
            signing.finish();
        }
        // Every field is page content now.
        pdf.getRoot().removeKey("/AcroForm");

        std::string written;
        ToString out(written);
        QPDFWriter writer(pdf);
        writer.setOutputPipeline(&out);
        // What the document was, it stays: its information, outline, labels and restrictions.
        writer.setPreserveEncryption(true);
        // Streams go out as they are; only those stored without compression are compressed.
        writer.setDecodeLevel(qpdf_dl_none);
        writer.setCompressStreams(true);
        // Soft masks came with PDF 1.4; a newer document keeps its version.
        if (images.anyClear()) writer.setMinimumPDFVersion("1.4");
        writer.write();
        return written;
    } catch (const WorkStopped&) {
        throw;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace inkwarden
