import os
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import check_reachable as check  # noqa: E402


def tree(files):
    root = tempfile.mkdtemp()
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(textwrap.dedent(text))
    return root


class HeaderMembers(unittest.TestCase):
    def test_members_without_a_call_are_found_and_called_ones_are_not(self):
        root = tree({
            "Client/engine/manager.h": """
                class manager {
                public:
                    void setQuiet(bool on) { quiet = on; }   // nobody calls it
                    bool quietNow() const { return quiet; }
                    // Test knob: the pause tests shorten.
                    void setPause(int ms) { pause = ms; }
                private:
                    bool quiet = false;
                    int pause = 0;
                };
                class window_seam {
                public:
                    virtual ~window_seam() = default;
                    virtual void apply(int) = 0;
                    virtual int widget() = 0;
                };
            """,
            "Client/engine/manager.cpp": """
                #include "manager.h"
                // setQuiet(true) in a comment is no call
                bool run(manager& m, window_seam& w) { w.apply(1); return m.quietNow(); }
            """,
            "Client/gui/panel.cpp": """
                int other(thing& t) { return t.widget(); }   // another class's widget()
            """,
        })
        found = check.header_member_findings(root)
        self.assertIn("manager::setQuiet", found)
        self.assertIn("window_seam::widget", found)
        self.assertNotIn("manager::quietNow", found)
        self.assertNotIn("window_seam::apply", found)
        self.assertIn("manager::setPause", check.test_knobs(root))
        self.assertNotIn("manager::quietNow", check.test_knobs(root))

    def test_a_knob_comment_covers_its_declarations_only(self):
        root = tree({"Client/core/knobs.h": """
            class timers {
            public:
                // Test knob: the first and the longest pause.
                void setPauses(int first, int longest);
                // Whether the platform is out of reach.
                bool outOfReach() const { return false; }
            };
            // --- Test knobs. ---
            void inject_failure(int error);
            void clear_failures();
            // --- Other calls. ---
            void real_call();
        """})
        knobs = check.test_knobs(root)
        self.assertEqual({"timers::setPauses", "inject_failure", "clear_failures"}, knobs)


class Names(unittest.TestCase):
    def test_short_names(self):
        cases = [
            ("EventManager::setIdlePause(std::chrono::duration<long, std::ratio<1l, 1000l> >)",
             "EventManager::setIdlePause"),
            ("QLabel* (anonymous namespace)::place<QLabel>(QWidget*, char const*) [clone .constprop.0]",
             "(anonymous namespace)::place<QLabel>"),
            ("non-virtual thunk to LegacyLinkWindow::~LegacyLinkWindow()", "LegacyLinkWindow::~LegacyLinkWindow"),
            ("OAuth::authorize_url[abi:cxx11]() const", "OAuth::authorize_url[abi:cxx11]"),
        ]
        for demangled, short in cases:
            self.assertEqual(short, check.short_name(demangled), demangled)

    def test_a_class_entry_covers_its_members(self):
        reviewed = {"Wizard::*": "older window", "tools::helper": "used by a tool"}
        self.assertEqual("Wizard::*", check.reviewed_entry("Wizard::goToStep", reviewed))
        self.assertEqual("tools::helper", check.reviewed_entry("tools::helper", reviewed))
        self.assertIsNone(check.reviewed_entry("Other::goToStep", reviewed))


if __name__ == "__main__":
    unittest.main()
