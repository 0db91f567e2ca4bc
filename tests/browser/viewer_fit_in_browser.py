#!/usr/bin/python3
"""Opens an album built by the program in chromium (headless, through
chromium-driver) and checks how the enlarged picture and its caption share
the window, for descriptions of 0, 200 and 2,000 characters written in
paragraphs, at 1366 x 768, at 150 % zoom on that screen (911 x 512 CSS pixels
at 1.5 device pixels each) and at a phone's 390 x 844:
- the picture keeps most of the size the window allows it (its natural size
  fitted into the window): 85 % without a caption, 60 % with one;
- a caption is readable (at least 28 em wide, or 85 % of a narrower window),
  lies inside the window and scrolls inside itself when it is longer than
  its room, the page behind never growing for it; it stands below the
  picture or beside it, whichever leaves the picture larger;
- the caption is the description's plain text with its line breaks.
With the keyboard alone the viewer opens (Tab, Enter), steps (Right, Left,
End, Home), scrolls a long caption (Down, Page Down, Up) without the arrow
keys losing their stepping, and closes (Esc); a resized window fits the
open picture again.
Screenshots go to /tmp/velmo-viewer-fit-*.png.

Exit codes: 0 passed, 1 failed, 77 chromium could not be started (skipped).
"""
import argparse
import os
import pathlib
import shutil
import tempfile
import time

from album_in_browser import build_album, check, fail, start_browser, wait

SHOTS = '/tmp/velmo-viewer-fit-'
# name, CSS width and height, device pixels per CSS pixel
SCREENS = [('1366x768', 1366, 768, 1), ('zoom150', 911, 512, 1.5), ('phone', 390, 844, 3)]

GEOMETRY = """
var o = document.getElementById('viewer-overlay');
if (!o) return null;
var img = o.querySelector('img.viewer-image'), cap = o.querySelector('.viewer-caption');
function rect(e) { var r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; }
var cs = getComputedStyle(cap);
return {src: decodeURIComponent(img.src), loaded: img.complete && img.naturalWidth > 0,
        natural: [img.naturalWidth, img.naturalHeight], img: rect(img), box: rect(o.firstChild),
        win: [window.innerWidth, window.innerHeight], shown: cs.display !== 'none', cap: rect(cap),
        capClient: cap.clientHeight, capScroll: cap.scrollHeight, capTop: cap.scrollTop,
        overflowY: cs.overflowY, em: parseFloat(cs.fontSize), text: cap.innerText,
        elements: o.querySelectorAll('*').length, overlayGrows: o.scrollHeight > o.clientHeight,
        active: document.activeElement === cap ? 'caption' : document.activeElement.tagName};
"""


def showing(driver, picture):
    g = driver.execute_script(GEOMETRY)
    return g if g and g['loaded'] and g['src'].endswith('/Images/' + picture['name']) else None


def wait_shown(driver, picture):
    """The view's geometry once it shows the picture, or None after 10 s."""
    end = time.time() + 10
    while time.time() < end:
        g = showing(driver, picture)
        if g:
            return g
        time.sleep(0.05)
    return None


def keys(driver, *pressed):
    from selenium.webdriver.common.action_chains import ActionChains
    chain = ActionChains(driver)
    for k in pressed:
        chain.send_keys(k)
    chain.perform()


def stored_length(picture):
    """The description's length as the program stores it, a line break as CR LF."""
    return len(picture['description']) + picture['description'].count('\n')


def check_fit(g, picture, where):
    """The picture, its caption and the window as a visitor sees them."""
    what = '%s, %s (%d characters)' % (where, picture['name'], stored_length(picture))
    nw, nh = g['natural']
    win_w, win_h = g['win']
    allowed = min(1.0, win_w / nw, win_h / nh) * nw
    left, top, right, bottom = g['img']
    share = 0.6 if picture['description'] else 0.85
    check(right - left >= share * allowed and abs((right - left) / (bottom - top) - nw / nh) < 0.02,
          '%s: the picture is %.0f px wide, %.0f %% of the %.0f px the window allows, in its proportions'
          % (what, right - left, 100 * (right - left) / allowed, allowed))
    bl, bt, br, bb = g['box']
    check(bl >= 0 and bt >= 0 and br <= win_w and bb <= win_h and not g['overlayGrows'],
          '%s: the view lies inside the %dx%d window (%r)' % (what, win_w, win_h, g['box']))
    check(g['elements'] == 3, '%s: the caption made no element of the description' % what)
    if not picture['description']:
        check(not g['shown'], '%s: no caption for an empty description' % what)
        return
    cl, ct, cr, cb = g['cap']
    readable = min(0.85 * win_w, 28 * g['em'])
    check(cr - cl >= readable, '%s: the caption is %.0f px wide, at least %.0f' % (what, cr - cl, readable))
    check(ct >= 0 and cb <= win_h, '%s: the caption (%.0f px high) lies inside the window' % (what, cb - ct))
    check(g['capScroll'] <= g['capClient'] + 1 or g['overflowY'] in ('auto', 'scroll'),
          '%s: a caption longer than its room scrolls (%d of %d px shown, overflow %s)'
          % (what, g['capClient'], g['capScroll'], g['overflowY']))
    # Below or beside the picture, whichever leaves it larger: with the
    # viewer's margins (24 px, at most 3 % of the window's smaller side) and
    # padding (10 px), a caption beside is 30 em wide and as high as the
    # window; one below is as high as its text here, for a caption that
    # needs no scrolling (its text at least as high beside as below, where
    # it is as wide or wider, save 10 px of padding).
    margin = min(24, round(0.03 * min(win_w, win_h))) + 10
    avail_w, avail_h = win_w - 2 * margin, win_h - 2 * margin
    beside = cl >= right - 1
    if beside:
        other, fits = min(nw, avail_w, nw / nh * (avail_h - (cb - ct) - 10)), g['capScroll'] <= g['capClient'] + 1
    else:
        other, fits = min(nw, avail_w - min(avail_w, 30 * g['em']), nw / nh * avail_h), True
    if fits:
        check(right - left >= other - 2, '%s: the caption is %s the picture, which would be %.0f px wide %s it'
              % (what, 'beside' if beside else 'below', other, 'below' if beside else 'beside'))
    check(g['text'] == picture['description'],
          '%s: the caption is the description as typed, with its %d line breaks'
          % (what, picture['description'].count('\n')))


def load_page(driver, album, width, height, scale):
    driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride',
                           {'width': width, 'height': height, 'deviceScaleFactor': scale, 'mobile': False})
    driver.get(pathlib.Path(album, 'index.html').as_uri())
    wait(driver, "return typeof vw !== 'undefined' && typeof vw.expand === 'function'"
                 " && Array.prototype.every.call(document.images, function (i) { return i.complete; })",
         'the page and the viewer')


def check_sizes(driver, album, pictures):
    """Every picture opened from its thumbnail, then every one stepped to
    from the one before."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    for name, width, height, scale in SCREENS:
        load_page(driver, album, width, height, scale)
        for how in ('opened', 'stepped to'):
            for i, picture in enumerate(pictures):
                if how == 'opened' or i == 0:
                    driver.find_elements(By.CSS_SELECTOR, 'a.viewer')[i].click()
                else:
                    keys(driver, Keys.ARROW_RIGHT)
                if not wait_shown(driver, picture):
                    fail('%s: %s does not show' % (name, picture['name']))
                time.sleep(0.3)  # the fade-in
                check_fit(driver.execute_script(GEOMETRY), picture, '%s, %s' % (name, how))
                driver.save_screenshot('%s%s-%d.png' % (SHOTS, name, i))
                if how == 'opened':
                    keys(driver, Keys.ESCAPE)
    # A window resized under the open view: the phone turned to the
    # 1366 x 768 screen, and back.
    for name, width, height, scale in (SCREENS[0], SCREENS[2]):
        driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride',
                               {'width': width, 'height': height, 'deviceScaleFactor': scale, 'mobile': False})
        time.sleep(0.3)
        check_fit(wait_shown(driver, pictures[-1]), pictures[-1], name + ' after a resize')


def check_keys(driver, album, pictures):
    from selenium.webdriver.common.keys import Keys
    # At 150 %, where the story's caption has much to scroll.
    load_page(driver, album, *SCREENS[1][1:])
    for _ in range(20):
        if driver.execute_script("return document.activeElement.matches('a.viewer')"):
            break
        keys(driver, Keys.TAB)
    check(driver.execute_script("return document.activeElement === document.querySelector('a.viewer')"),
          'Tab reaches the first thumbnail')
    keys(driver, Keys.ENTER)
    check(wait_shown(driver, pictures[0]) and driver.current_url.endswith('/index.html'),
          'Enter on a thumbnail opens its picture over the page')
    story = 2
    for i in range(1, story + 1):
        keys(driver, Keys.ARROW_RIGHT)
        g = wait_shown(driver, pictures[i])
    check(g and g['capScroll'] > g['capClient'] and g['capTop'] == 0,
          'Right steps to the long story, its caption scrolled to its top (%r)'
          % (g and [g['src'], g['capClient'], g['capScroll'], g['capTop']]))
    keys(driver, Keys.ARROW_DOWN)
    down = driver.execute_script(GEOMETRY)['capTop']
    keys(driver, Keys.PAGE_DOWN)
    page = driver.execute_script(GEOMETRY)['capTop']
    keys(driver, Keys.ARROW_UP)
    up = driver.execute_script(GEOMETRY)['capTop']
    check(0 < down < page and up < page and driver.execute_script("return window.scrollY") == 0,
          'Down, Page Down and Up scroll the caption, not the page (%d, %d, %d px)' % (down, page, up))
    # A scrolling box can hold the focus: the arrows step all the same, and
    # Esc leaves the focus on the thumbnail of the picture last shown.
    driver.execute_script("document.querySelector('.viewer-caption').focus()")
    focus = driver.execute_script(GEOMETRY)['active']
    keys(driver, Keys.ARROW_LEFT)
    g = wait_shown(driver, pictures[story - 1])
    check(g and g['capTop'] == 0, 'Left steps back from a scrolled caption (the focus on the %s)' % focus)
    keys(driver, Keys.END)
    check(wait_shown(driver, pictures[-1]), 'End steps to the last picture')
    keys(driver, Keys.HOME)
    check(wait_shown(driver, pictures[0]), 'Home steps to the first picture')
    keys(driver, Keys.ARROW_RIGHT)
    check(wait_shown(driver, pictures[1]), 'Right steps to the second picture')
    keys(driver, Keys.ESCAPE)
    check(driver.execute_script("return document.getElementById('viewer-overlay') === null"
                                " && document.activeElement === document.querySelectorAll('a.viewer')[1]"),
          'Esc closes the view, the focus on the thumbnail of the picture shown')
    keys(driver, Keys.ENTER)
    check(wait_shown(driver, pictures[1]), 'Enter opens it again')
    keys(driver, Keys.ESCAPE)
    check(driver.execute_script("return document.getElementById('viewer-overlay') === null"), 'Esc closes it again')
    # Opened from a thumbnail that keeps the focus, stepped on, closed: the
    # focus follows to the thumbnail of the picture shown last.
    check(driver.execute_script("return document.activeElement === document.querySelectorAll('a.viewer')[1]"),
          'the thumbnail that opened the view has the focus')
    keys(driver, Keys.ENTER)
    check(wait_shown(driver, pictures[1]), 'Enter opens the second picture')
    keys(driver, Keys.ARROW_RIGHT)
    check(wait_shown(driver, pictures[2]), 'Right steps to the third picture')
    keys(driver, Keys.ESCAPE)
    check(driver.execute_script("return document.getElementById('viewer-overlay') === null"
                                " && document.activeElement === document.querySelectorAll('a.viewer')[2]"),
          'Esc leaves the focus on the thumbnail of the picture shown, not on the one that opened it')


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--maker', required=True)
    ap.add_argument('--program-dir', required=True)
    ap.add_argument('--wine-exec', required=True)
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix='velmo-viewer-fit-')
    try:
        pictures, names = build_album(args, work, 'captions')
        check([stored_length(p) for p in pictures] == [0, 200, 2000, 2000]
              and all('\n' in p['description'] for p in pictures[1:]),
              'the album holds captions of 0, 200 and 2,000 characters with line breaks')
        album = os.path.join(work, names['album'])
        driver = start_browser()
        try:
            check_sizes(driver, album, pictures)
            check_keys(driver, album, pictures)
            errors = [e['message'] for e in driver.get_log('browser') if e['level'] == 'SEVERE']
            check(not errors, 'no console errors (%r)' % errors)
        finally:
            driver.quit()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print('PASSED')


if __name__ == '__main__':
    main()
