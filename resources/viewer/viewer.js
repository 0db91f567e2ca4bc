/*
 * Picture viewer of the album pages.
 *
 * A thumbnail link <a class="viewer" href="Images/x.jpg"
 * onclick="return vw.expand(this)"><img alt="description" ...></a> opens
 * its picture over the page, scaled to fit the window, with a caption
 * below it. A click anywhere or Esc closes it; the Left/Right arrow keys
 * (and Home/End) step to the neighbouring pictures of the page; Up/Down
 * and Page Up/Page Down scroll a caption too long for its room.
 *
 * The picture comes first. A caption is at least captionEms wide (or the
 * window's width, if narrower) whatever the picture's width, keeps the
 * line breaks of its text and scrolls inside itself beyond its room:
 * below the picture at most captionShare of the window's height, or more
 * where a picture bounded by the window's width leaves more free; beside
 * the picture, captionEms wide and as high as the window. It goes where
 * the picture stays larger, below when both are alike.
 *
 * Settings live on the global object vw; each is read when a picture is
 * shown, so values assigned after this script has loaded take effect:
 *   graphicsDir             folder of the viewer's pictures
 *   outlineType             "rounded-white" draws a white rounded frame,
 *                           anything else a plain frame
 *   numberOfImagesToPreload pictures after the shown one loaded ahead
 *   showCredits             kept for the pages; the viewer shows none
 *   captionEval             expression giving the caption, evaluated with
 *                           this = {thumb: <img>, a: <a>}
 * A page that assigns them before this script has loaded puts them on an
 * object vw of its own, which this script takes over. The defaults equal
 * the values the album pages assign.
 *
 * Plain script: no modules, no network, nothing outside this folder; the
 * page's own style sheet supplies the classes "viewer-caption" and
 * "viewer-loading".
 */
var vw = (function (old) {
    "use strict";

    var self = {
        graphicsDir: "viewer/graphics/",
        outlineType: "rounded-white",
        numberOfImagesToPreload: 0,
        showCredits: false,
        captionEval: "this.thumb.alt",
        margin: 24,
        padding: 10,
        captionShare: 0.3,
        captionEms: 30
    };
    // Keep what a page may have set on an object of its own beforehand.
    if (old && typeof old === "object") {
        for (var k in old) {
            if (Object.prototype.hasOwnProperty.call(old, k)) self[k] = old[k];
        }
    }

    var overlay = null;     // the open view, or null
    var current = null;     // the anchor shown
    var loading = null;     // the "loading" box over the thumbnail
    var token = 0;          // drops stale loads after a quick step

    function anchors() {
        return Array.prototype.slice.call(document.querySelectorAll("a.viewer"));
    }

    function thumbOf(a) {
        return a.getElementsByTagName("img")[0] || null;
    }

    function captionOf(a) {
        var ctx = {thumb: thumbOf(a), a: a};
        try {
            var v = new Function("return (" + self.captionEval + ");").call(ctx);
            return v == null ? "" : String(v);
        } catch (e) {
            return ctx.thumb ? ctx.thumb.alt : "";
        }
    }

    function css(el, rules) {
        for (var k in rules) el.style[k] = rules[k];
        return el;
    }

    function showLoading(a) {
        hideLoading();
        var t = thumbOf(a) || a;
        var r = t.getBoundingClientRect();
        loading = css(document.createElement("div"), {
            position: "fixed", zIndex: "10001",
            left: Math.round(r.left + r.width / 2 - 40) + "px",
            top: Math.round(r.top + r.height / 2 - 10) + "px"
        });
        loading.className = "viewer-loading";
        loading.textContent = "Loading...";
        document.body.appendChild(loading);
    }

    function hideLoading() {
        if (loading && loading.parentNode) loading.parentNode.removeChild(loading);
        loading = null;
    }

    function build() {
        overlay = css(document.createElement("div"), {
            position: "fixed", left: "0", top: "0", right: "0", bottom: "0",
            zIndex: "10000", background: "rgba(0, 0, 0, 0.72)", cursor: "pointer",
            opacity: "0", transition: "opacity 0.15s ease-out"
        });
        overlay.id = "viewer-overlay";
        var box = css(document.createElement("div"), {
            position: "absolute", boxSizing: "content-box", display: "flex",
            boxShadow: "0 6px 28px rgba(0, 0, 0, 0.6)"
        });
        box.className = "viewer-box";
        var img = css(document.createElement("img"), {display: "block", flex: "none"});
        img.className = "viewer-image";
        var caption = css(document.createElement("div"), {
            whiteSpace: "pre-line", textAlign: "left", font: "14px/1.4 sans-serif",
            overflowWrap: "break-word", boxSizing: "border-box", flex: "none",
            overflowX: "hidden", overflowY: "auto", overscrollBehavior: "contain"
        });
        caption.className = "viewer-caption";
        box.appendChild(img);
        box.appendChild(caption);
        overlay.appendChild(box);
        overlay.addEventListener("click", close);
        document.body.appendChild(overlay);
        // Let the browser see the transparent state before fading in.
        void overlay.offsetWidth;
        overlay.style.opacity = "1";
    }

    function parts() {
        var box = overlay.firstChild;
        return {box: box, img: box.firstChild, caption: box.lastChild};
    }

    // The width of a picture nw wide at scale s, whole pixels; a scale of
    // availW / nw gives availW exactly, not a pixel less.
    function widthAt(nw, s) {
        return Math.floor(nw * s + 1e-6);
    }

    // Sizes the caption of a picture whose natural size is nw x nh within
    // availW x availH, and returns the room it leaves to the picture: below
    // the picture or beside it, whichever leaves the picture larger.
    function fitCaption(c, nw, nh, availW, availH, gap) {
        var em = parseFloat(window.getComputedStyle(c).fontSize) || 14;
        var readable = Math.min(availW, Math.round(self.captionEms * em));
        // Below: a picture bounded by the width leaves its free height to
        // the caption; otherwise the caption gets its share of the height.
        var room = Math.max(availH - Math.ceil(nh * Math.min(1, availW / nw)),
                            Math.floor(availH * self.captionShare));
        // The caption's height depends on its width, which follows the
        // picture's: measure at the first guess, then fit again once.
        var w = widthAt(nw, Math.min(1, availW / nw, availH / nh)), capH = 0;
        css(c, {padding: gap + "px 4px 2px", maxHeight: "none"});
        for (var pass = 0; pass < 2; pass++) {
            c.style.width = Math.max(readable, w) + "px";
            capH = Math.min(room, c.offsetHeight);
            w = widthAt(nw, Math.min(1, availW / nw, (availH - capH) / nh));
        }
        var below = Math.min(1, availW / nw, (availH - capH) / nh);
        var beside = Math.min(1, (availW - readable) / nw, availH / nh);
        if (beside > below) {
            css(c, {width: readable + "px", padding: "0 4px 0 " + (gap + 4) + "px", maxHeight: availH + "px"});
            return {beside: true, w: availW - readable, h: availH};
        }
        // The width may change on the last pass: the height stays bounded
        // all the same, and the rest scrolls.
        css(c, {width: Math.max(readable, w) + "px", maxHeight: capH + "px"});
        return {beside: false, w: availW, h: availH - capH};
    }

    // Fits the loaded picture and its caption into the window, centred.
    function layout() {
        if (!overlay) return;
        var p = parts();
        var nw = p.img.naturalWidth, nh = p.img.naturalHeight;
        if (!nw || !nh) return;
        var pad = self.padding;
        var winW = overlay.clientWidth, winH = overlay.clientHeight;
        // Small windows keep less margin, down to 3 % of their smaller side.
        var m = Math.min(self.margin, Math.round(Math.min(winW, winH) * 0.03));
        var rounded = self.outlineType === "rounded-white";
        css(p.box, {
            padding: pad + "px", background: "white", left: "0", top: "0",
            borderRadius: rounded ? "10px" : "0", border: rounded ? "0" : "1px solid #444"
        });
        var availW = Math.max(40, winW - 2 * (m + pad)), availH = Math.max(40, winH - 2 * (m + pad));
        // The caption is measured in a column, where its height is its
        // text's (a row would stretch it to the picture's height).
        css(p.box, {flexDirection: "column", alignItems: "center"});
        var room = {beside: false, w: availW, h: availH};
        if (p.caption.textContent) room = fitCaption(p.caption, nw, nh, availW, availH, 8);
        css(p.box, {flexDirection: room.beside ? "row" : "column", alignItems: room.beside ? "flex-start" : "center"});
        var w = Math.max(1, widthAt(nw, Math.min(1, room.w / nw, room.h / nh)));
        var h = Math.max(1, Math.floor(nh * w / nw));
        css(p.img, {width: w + "px", height: h + "px"});
        var bw = p.box.offsetWidth, bh = p.box.offsetHeight;
        css(p.box, {
            left: Math.max(0, Math.round((winW - bw) / 2)) + "px",
            top: Math.max(0, Math.round((winH - bh) / 2)) + "px"
        });
    }

    function preload(a) {
        var list = anchors(), i = list.indexOf(a);
        var n = parseInt(self.numberOfImagesToPreload, 10) || 0;
        for (var j = 1; j <= n && i + j < list.length; j++) new Image().src = list[i + j].href;
    }

    function show(a) {
        current = a;
        var mine = ++token;
        showLoading(a);
        var pic = new Image();
        pic.onload = function () {
            if (mine !== token) return;
            hideLoading();
            if (!overlay) build();
            var p = parts();
            p.img.src = pic.src;
            p.img.alt = "";
            p.caption.textContent = captionOf(a);
            p.caption.style.display = p.caption.textContent ? "block" : "none";
            layout();
            p.caption.scrollTop = 0;
            preload(a);
        };
        pic.onerror = function () {
            if (mine !== token) return;
            hideLoading();
            // A picture that cannot be shown is left to the browser.
            if (!overlay) window.location.href = a.href;
        };
        pic.src = a.href;
    }

    // A focus left in the view (the caption can hold it while it scrolls),
    // lost with it, or left on the thumbnail that opened the view goes to
    // the thumbnail of the picture shown, so that the keyboard carries on
    // from there; a focus the user moved elsewhere on the page stays.
    function close() {
        token++;
        hideLoading();
        var shown = current, active = document.activeElement;
        var lost = !active || active === document.body || (overlay !== null && overlay.contains(active)) ||
            anchors().indexOf(active) >= 0;
        if (overlay && overlay.parentNode) overlay.parentNode.removeChild(overlay);
        overlay = null;
        current = null;
        if (shown && lost) shown.focus();
    }

    function step(delta, absolute) {
        var list = anchors();
        if (!current || !list.length) return;
        var i = absolute ? (delta < 0 ? 0 : list.length - 1) : list.indexOf(current) + delta;
        if (i < 0 || i >= list.length || list[i] === current) return;
        show(list[i]);
    }

    // Scrolls the caption by lines (1) or by its height less a line (2).
    function scrollCaption(k) {
        if (!overlay) return;
        var c = parts().caption;
        var line = parseFloat(window.getComputedStyle(c).lineHeight) || 20;
        var by = Math.abs(k) === 2 ? Math.max(line, c.clientHeight - line) : 2 * line;
        c.scrollTop += k < 0 ? -by : by;
    }

    // The viewer answers its keys wherever the focus is, in the caption
    // too, so that the arrows step whatever holds the focus; the page
    // behind does not scroll while a picture is shown.
    document.addEventListener("keydown", function (e) {
        if (!current) return;
        var keys = {Escape: 0, Esc: 0, ArrowLeft: -1, Left: -1, ArrowRight: 1, Right: 1, Home: -2, End: 2};
        var scrolls = {ArrowUp: -1, Up: -1, ArrowDown: 1, Down: 1, PageUp: -2, PageDown: 2};
        if (e.key in scrolls) {
            scrollCaption(scrolls[e.key]);
        } else if (e.key in keys) {
            var k = keys[e.key];
            if (k === 0) close();
            else step(k < 0 ? -1 : 1, Math.abs(k) === 2);
        } else {
            return;
        }
        e.preventDefault();
    });
    window.addEventListener("resize", layout);

    // Opens the picture of the thumbnail link a; false keeps the browser
    // from following the link.
    self.expand = function (a) {
        if (!a || !a.href) return true;
        show(a);
        return false;
    };
    self.close = close;
    return self;
})(typeof vw === "undefined" ? null : vw);
