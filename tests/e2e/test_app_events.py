# SPDX-License-Identifier: Apache-2.0
"""URLs the system asks the shell to open reach the page as application
events, held back until the page initialises the Application plugin."""

import unittest

from harness import ShellTestCase, page

EVENTS_PAGE = r"""
await new Promise(function (r) { setTimeout(r, 1500); });
same(shellEvents.filter(function (e) { return e.name === "applicationEvent"; }).length, 0,
     "events held back before initialisation");
var uuid = newUuid();
var done = waitFor("initializePluginDone", uuid);
shell.initializePlugin(uuid, "Application", {});
var answer = await done;
same(answer.data.version, { semver: "1.3.0" }, "plugin answer carries the version");
var doneAt = shellEvents.indexOf(answer);
var events = shellEvents.slice(0, doneAt).filter(function (e) { return e.name === "applicationEvent"; });
same(events.length, 2, "both events arrive before the answer");
check(/lesson:\/\/a$/.test(events[0].data.url) && /lesson:\/\/b$/.test(events[1].data.url),
      "events in the order they were given", events.map(function (e) { return e.data.url; }));
same(events[0].data.className, "QMLFileOpenEvent", "class name");
same(typeof events[0].data.type, "number", "type is a number");
same(events[0].data.type, events[1].data.type, "every event has the same type");
same(Object.keys(events[0].data).sort(), ["className", "type", "url"], "event fields");

// The page may report a state itself; the answer carries no uuid.
var stateEvent = waitEvent(function (n, d) { return n === "applicationStateChanged" && d.state_code === 2; });
shell.stateChanged(2);
same((await stateEvent).data, { state_code: 2 }, "stateChanged from the page");
"""


# Links as opened, and what daveri.openedLink() must give back for each.
LINKS = [
    "birds://lesson/1?step=2",                      # query
    "birds://lesson/2#part-3",                      # fragment
    "birds://lesson/a%20b%2Fc?q=%25x&r=%zz",        # percent-escapes, a malformed one too
    "birds://lecci\u00f3n/\u00fc?name=Zo\u00eb&\u6f22=\u5b57",   # non-ASCII
    "birds://lesson/x y+z",                         # blank and plus
    "/home/ana/notes 1.txt",                        # a plain path
    "file:///home/ana/notes%201.txt",               # a file URL as the link itself
]

LINKS_PAGE = r"""
var links = LINKS;
var answer = await call(shell, "initializePlugin", "Application", {});
same(answer.name, "initializePluginDone", "plugin initialised");
var events = shellEvents.filter(function (e) { return e.name === "applicationEvent"; });
same(events.map(function (e) { return daveri.openedLink(e.data); }), links, "every link exactly as opened");
same(events.map(function (e) { return Object.keys(e.data).sort(); })[0], ["className", "type", "url"],
     "the event keeps its fields");
check(events[0].data.url.indexOf("file:") === 0, "the event's url stays the link's file URL", events[0].data.url);
same([daveri.openedLink("https://example.org/a%20b?c=%41#d"), daveri.openedLink({url: "birds://x%3Fy"})],
     ["https://example.org/a%20b?c=%41#d", "birds://x%3Fy"], "a link that was never a file URL is left as it is");
same(daveri.openedLink(events[0].data.url), links[0], "the url string alone works too");
"""


class ApplicationEventsTest(ShellTestCase):

    def test_opened_link_gives_back_each_link_exactly(self):
        import json
        self.shell.course({"index.html": page(LINKS_PAGE.replace("LINKS", json.dumps(LINKS)))})
        run = self.shell.run(["--disable-web-security"] + ["--open-uri=" + link for link in LINKS])
        self.assertPagePassed(run)

    def test_open_uri_events_reach_page_after_initialisation(self):
        self.shell.course({"index.html": page(EVENTS_PAGE)})
        run = self.shell.run(["--disable-web-security", "--open-uri=lesson://a", "--open-uri=lesson://b",
                              "--OPEN-URI=lesson://ignored", "--open-uri="])
        self.assertPagePassed(run)


if __name__ == "__main__":
    unittest.main()
