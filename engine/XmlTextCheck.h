#pragma once

// Saved states come from project and preset files that anyone can share, and the framework's
// XML reader follows each nested element with one more stack frame. This walks UTF-8 text the
// way that reader does (JUCE 7's XmlDocument: its comments, processing instructions, CDATA,
// type declaration, quoting and character references) and says whether the reader can take
// it: false when elements nest deeper than maxDepth, and when the reader would not finish at
// all: a reference to an entity of a type declaration (which it expands without bound, also
// into itself), a reference in text whose name starts with '<' (which it reads as elements),
// a processing instruction followed by text (to which it returns for ever), and a hexadecimal
// reference that runs into the end (where it steps past the end of its text). One pass, no
// allocation. The text must be valid UTF-8 up to its end or its first zero byte, where the
// reader stops.
bool xmlNestsWithin (const char* text, int numBytes, int maxDepth);
