#pragma once
// The web view stand-in for local pages: HTML files of the documents folder (or another
// folder), laid out by HtmlPage and drawn through a scroll view that clips and scrolls them.
//
//   auto w = newWebView(parent, {.x = 240, .y = 180, .width = 300, .height = 200,
//                                .listener = [](const UrlRequestEvent& e) {...}});
//   w->request("html/tc/en-en.html");         relative to the documents folder
//   w->reload(); w->setBackground(false); w->show(); w->hide(); w->setFrame(x, y, w, h);
//   w->removeSelf();
//
// Events ("urlRequest"): each page request is reported with its url (type "other" for
// request(), "link" for a tapped link, "reload") before it is followed. A request that fails
// is reported once more with errorCode and errorMessage:
//   kErrorRemote    a remote address (only local pages are shown; nothing is fetched)
//   kErrorNotFound  no such page
//   kErrorBadPage   a page that cannot be laid out
// The page shown before a failed request stays. Links to "#..." only report.

#include <functional>
#include <memory>
#include <string>

#include "engine/gfx/display.h"
#include "engine/ui/html.h"
#include "engine/ui/scroll_view.h"

namespace eng {

struct UrlRequestEvent {
    std::string name = "urlRequest";
    std::string url;
    std::string type;  // "other", "link", "reload"
    int errorCode = 0;
    std::string errorMessage;
};

struct WebViewOptions {
    std::string id;
    double x = 240, y = 160, width = 300, height = 200;  // centred on x, y
    bool hasBackground = true;
    fs::Folder baseDir = fs::Folder::Documents;
    std::function<void(const UrlRequestEvent&)> listener;
};

class WebView : public std::enable_shared_from_this<WebView> {
public:
    static constexpr int kErrorRemote = -1000;
    static constexpr int kErrorNotFound = -1100;
    static constexpr int kErrorBadPage = -1001;

    ~WebView();
    GroupPtr view;
    void request(const std::string& url);
    void reload();
    void setBackground(bool on);
    bool hasBackground() const { return opt_.hasBackground; }
    void show() { view->isVisible = true; }
    void hide() { view->isVisible = false; }
    void setFrame(double x, double y, double w, double h);
    void removeSelf();
    const std::string& url() const { return url_; }
    std::string pageTitle() const { return page_ ? page_->title() : std::string(); }
    // Follows the link under a point of the page as a tap would (tests); false when none.
    bool tapPage(double pageX, double pageY);

private:
    friend std::shared_ptr<WebView> newWebView(Group* parent, WebViewOptions opt);
    WebView() = default;
    void build();
    void go(const std::string& url, const std::string& type);
    bool show(const std::string& path, std::string* err, int* code);
    void report(const std::string& url, const std::string& type, int code = 0, const std::string& msg = {});

    WebViewOptions opt_;
    ShapePtr bg_;
    ScrollViewPtr scroll_;
    GroupPtr pageGroup_;
    std::unique_ptr<HtmlPage> page_;
    std::string url_;
};
using WebViewPtr = std::shared_ptr<WebView>;

std::shared_ptr<WebView> newWebView(Group* parent, WebViewOptions opt);

}  // namespace eng
