/*
 * Shows local HTML pages in a clipped, vertically scrolling group and follows the links tapped on
 * them. A request, a reload or a tapped link that resolves inside the base folder takes one path:
 * report it, normalise the address, lay the page out, swap it in and only then record it as
 * current. That record is what reload, resizing and relative links work from. A change of size
 * rebuilds the scene objects from the stored options.
 */
#include "engine/ui/web_view.h"

#include <algorithm>
#include <vector>

#include "engine/core/log.h"
#include "engine/io/files.h"
#include "engine/io/text.h"

namespace eng {

namespace {
bool isRemote(const std::string& url) {
    auto p = url.find(':');
    // Without a scheme only "//host/page" is remote; "page.html" and "/page.html" are local.
    if (p == std::string::npos) return url.rfind("//", 0) == 0;
    std::string scheme = url.substr(0, p);
    scheme = text::asciiLower(scheme);
    // Anything with a scheme other than a plain file path counts as remote.
    return scheme != "file";
}

// Joins a link to the folder of the page it is on and folds "." and ".."; nullopt when it
// would leave the base folder.
std::optional<std::string> resolve(const std::string& currentDir, std::string link) {
    if (link.rfind("file://", 0) == 0) link = link.substr(7);
    auto cut = link.find_first_of("?#");
    if (cut != std::string::npos) link = link.substr(0, cut);
    // A leading slash means the base folder, not the disk root: the empty first part is dropped
    // below, so "/a.html" becomes "a.html".
    std::string joined = (link.empty() || link[0] == '/') ? link : (currentDir.empty() ? link : currentDir + "/" + link);
    std::vector<std::string> parts;
    size_t i = 0;
    // From "html/tc", the link "../en/./a.html" leaves the parts html, en and a.html, which join
    // to "html/en/a.html".
    while (i <= joined.size()) {
        size_t j = joined.find('/', i);
        if (j == std::string::npos) j = joined.size();
        std::string part = joined.substr(i, j - i);
        if (part == "..") {
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (auto& p : parts) out += (out.empty() ? "" : "/") + p;
    if (out.empty()) return std::nullopt;
    return out;
}

std::string dirOf(const std::string& path) {
    auto p = path.rfind('/');
    return p == std::string::npos ? std::string() : path.substr(0, p);
}
}  // namespace

std::shared_ptr<WebView> newWebView(Group* parent, WebViewOptions opt) {
    std::shared_ptr<WebView> w(new WebView());
    w->opt_ = std::move(opt);
    w->view = newGroup(parent);
    w->view->name = w->opt_.id.empty() ? "webView" : w->opt_.id;
    w->build();
    return w;
}

WebView::~WebView() = default;

void WebView::build() {
    view->removeAll();
    // x and y are the centre, the group's origin the top left: 240, 160 at 300 by 200 gives 90,
    // 60.
    view->x = opt_.x - opt_.width / 2;
    view->y = opt_.y - opt_.height / 2;
    bg_ = newRect(view.get(), 0, 0, opt_.width, opt_.height);
    bg_->anchorX = bg_->anchorY = 0;
    bg_->fill = Paint::rgb(1, 1, 1);
    bg_->isVisible = opt_.hasBackground;
    ScrollOptions so;
    so.width = opt_.width;
    so.height = opt_.height;
    so.hideBackground = true;
    so.horizontalScrollDisabled = true;
    so.hideScrollBar = false;
    scroll_ = newScrollView(view.get(), so);
    pageGroup_ = newGroup(scroll_->content());
    pageGroup_->name = "page";
}

void WebView::report(const std::string& url, const std::string& type, int code, const std::string& msg) {
    if (!opt_.listener) return;
    // Holds the view through the call, since the listener may drop the last other reference to it.
    auto keep = shared_from_this();
    UrlRequestEvent e;
    e.url = url;
    e.type = type;
    e.errorCode = code;
    e.errorMessage = msg;
    opt_.listener(e);
}

// Writes err and code only when it returns false.
bool WebView::show(const std::string& path, std::string* err, int* code) {
    auto full = fs::safeJoin(fs::folderPath(opt_.baseDir), path);
    if (!full || !fs::isFile(*full)) {
        *code = kErrorNotFound;
        *err = "The page " + path + " was not found.";
        return false;
    }
    auto text = fs::readFile(*full);
    if (!text) {
        *code = kErrorNotFound;
        *err = "The page " + path + " could not be read.";
        return false;
    }
    // Laid out aside, so a page that fails leaves the one shown in place.
    auto fresh = std::make_unique<HtmlPage>();
    std::string why;
    if (!fresh->load(*text, dirOf(*full), opt_.width, &why)) {
        *code = kErrorBadPage;
        *err = "The page " + path + " could not be shown: " + why;
        return false;
    }
    page_ = std::move(fresh);
    pageGroup_->removeAll();
    // What a tap lands on: the whole page, so links can be found under it.
    double h = std::max(opt_.height, page_->height());
    auto hit = newRect(pageGroup_.get(), 0, 0, opt_.width, h);
    hit->anchorX = hit->anchorY = 0;
    hit->fill = Paint::none();
    hit->isHitTestable = true;
    std::weak_ptr<WebView> weak = weak_from_this();
    // The raw pointer keeps the rectangle from owning itself through its own listener. The
    // rectangle sits in the page group, so its local point is a page point even when scrolled.
    hit->addTapListener([weak, hitRaw = hit.get()](const TapEvent& e) {
        auto self = weak.lock();
        if (!self) return false;
        Point p = hitRaw->contentToLocal(e.x, e.y);
        self->tapPage(p.x, p.y);
        return true;
    });
    page_->draw(pageGroup_.get());
    scroll_->setScrollSize(opt_.width, page_->height());
    scroll_->scrollToPosition(0, 0, 0);
    scroll_->refresh();
    return true;
}

void WebView::go(const std::string& url, const std::string& type) {
    report(url, type);
    if (isRemote(url)) {
        report(url, type, kErrorRemote, "Only local pages are shown here.");
        return;
    }
    auto path = resolve("", url);
    if (!path) {
        report(url, type, kErrorNotFound, "The page " + url + " was not found.");
        return;
    }
    std::string err;
    int code = 0;
    if (!show(*path, &err, &code)) {
        log::print("web view: " + err);
        report(url, type, code, err);
        return;
    }
    // Set on success only, so after a failed request reload and relative links still work from the
    // page on show.
    url_ = *path;
}

void WebView::request(const std::string& url) { go(url, "other"); }

void WebView::reload() {
    if (url_.empty()) return;
    go(url_, "reload");
}

bool WebView::tapPage(double px, double py) {
    if (!page_) return false;
    auto link = page_->linkAt(px, py);
    if (!link) return false;
    if (isRemote(*link)) {
        report(*link, "link");
        report(*link, "link", kErrorRemote, "Only local pages are shown here.");
        return true;
    }
    // Caught before resolve(), which would cut "#top" to nothing and leave the page's folder as
    // the target.
    if (!link->empty() && (*link)[0] == '#') {
        report(*link, "link");
        return true;
    }
    // A link to "../b.html" on "html/tc/a.html" reaches go() as "html/b.html", so its events carry
    // the resolved path; a link refused here is reported as written.
    auto path = resolve(dirOf(url_), *link);
    if (!path) {
        report(*link, "link");
        report(*link, "link", kErrorNotFound, "The page " + *link + " was not found.");
        return true;
    }
    go(*path, "link");
    return true;
}

void WebView::setBackground(bool on) {
    // Stored as well, because build() makes a new background from the options.
    opt_.hasBackground = on;
    bg_->isVisible = on;
}

void WebView::setFrame(double x, double y, double w, double h) {
    opt_.x = x;
    opt_.y = y;
    bool sizeChanged = w != opt_.width || h != opt_.height;
    opt_.width = std::max(1.0, w);
    opt_.height = std::max(1.0, h);
    // A move only shifts the group; a new size needs the scroll view and the page layout made
    // again.
    if (!sizeChanged) {
        view->x = x - w / 2;
        view->y = y - h / 2;
        return;
    }
    scroll_->removeSelf();
    build();
    if (!url_.empty()) {
        std::string err;
        int code = 0;
        // build() left the page group empty. Calling show() rather than go() redraws the page
        // without an event.
        show(url_, &err, &code);
    }
}

void WebView::removeSelf() {
    if (scroll_) scroll_->removeSelf();
    view->removeSelf();
}

}  // namespace eng
