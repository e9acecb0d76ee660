#include "XmlTextCheck.h"

#include <juce_core/juce_core.h>

#include <cstring>

namespace
{
    // Where the reader is in the text. From `end` on (the text's end or its first zero byte,
    // where the reader's string ends) it sees nothing more.
    struct Cursor
    {
        const char* p;
        const char* end;
        bool entitiesDeclared = false; // a type declaration came first, whose entities the reader expands

        bool atEnd() const noexcept { return p >= end; }
        char byte (int ahead = 0) const noexcept { return p + ahead < end ? p[ahead] : 0; }

        juce::juce_wchar character() const noexcept
        {
            const auto b = static_cast<unsigned char> (*p);
            return b < 0x80 ? static_cast<juce::juce_wchar> (b) : *juce::CharPointer_UTF8 (p);
        }

        void advance() noexcept
        {
            auto next = juce::CharPointer_UTF8 (p);
            ++next;
            p = juce::jmin (static_cast<const char*> (next.getAddress()), end);
        }

        bool startsWith (const char* ascii) const noexcept
        {
            for (int i = 0; ascii[i] != 0; ++i)
                if (byte (i) != ascii[i])
                    return false;
            return true;
        }

        bool startsWithIgnoringCase (const char* lowerCaseAscii) const noexcept
        {
            for (int i = 0; lowerCaseAscii[i] != 0; ++i)
            {
                const auto b = byte (i);
                if ((b >= 'A' && b <= 'Z' ? static_cast<char> (b + ('a' - 'A')) : b) != lowerCaseAscii[i])
                    return false;
            }
            return true;
        }

        // Moves just past the next occurrence of the text; false, at the end, when there is none.
        bool skipPast (const char* ascii) noexcept
        {
            const auto length = static_cast<std::ptrdiff_t> (std::strlen (ascii));
            for (; end - p >= length; ++p)
                if (std::memcmp (p, ascii, static_cast<size_t> (length)) == 0)
                {
                    p += length;
                    return true;
                }

            p = end;
            return false;
        }
    };

    // The reader's name characters: its table below 160, the library's letters and digits above.
    bool isNameCharacter (juce::juce_wchar c) noexcept
    {
        if (c < 160)
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                   || c == '_' || c == '-' || c == ':' || c == '.';
        return juce::CharacterFunctions::isLetterOrDigit (c);
    }

    bool atNameCharacter (const Cursor& c) noexcept { return ! c.atEnd() && isNameCharacter (c.character()); }

    void skipName (Cursor& c) noexcept
    {
        while (atNameCharacter (c))
            c.advance();
    }

    // The reader's space skip, which passes comments and processing instructions too. False when
    // the text runs out: from then on the reader reads no further element.
    bool skipSpace (Cursor& c) noexcept
    {
        for (;;)
        {
            while (! c.atEnd() && juce::CharacterFunctions::isWhitespace (c.character()))
                c.advance();

            if (c.atEnd())
                return false;

            if (c.startsWith ("<!--"))
            {
                c.p += 4;
                if (! c.skipPast ("-->"))
                    return false;
            }
            else if (c.startsWith ("<?"))
            {
                c.p += 2;
                if (! c.skipPast ("?>"))
                    return false;
            }
            else
            {
                return true;
            }
        }
    }

    enum class Step
    {
        goOn,
        stop,
        refuse
    };

    // From the '&' of a reference, as far as the reader takes it: the five named ones and the
    // numeric ones in place, any other name up to the next ';'.
    Step readReference (Cursor& c, bool inText) noexcept
    {
        ++c.p;
        for (const char* named : { "amp;", "quot;", "apos;", "lt;", "gt;" })
            if (c.startsWithIgnoringCase (named))
            {
                c.p += std::strlen (named);
                return Step::goOn;
            }

        if (c.byte() == '#')
        {
            ++c.p;
            if (c.byte() == 'x' || c.byte() == 'X')
            {
                ++c.p;
                for (int digits = 0; c.byte() != ';'; ++c.p)
                    if (juce::CharacterFunctions::getHexDigitValue (static_cast<unsigned char> (c.byte())) < 0 || ++digits > 8)
                        break;

                if (c.atEnd())
                    return Step::refuse; // the reader steps over the end of its text here
            }
            else if (c.byte() >= '0' && c.byte() <= '9')
            {
                for (int digits = 0;; c.advance())
                {
                    if (c.atEnd())
                        return Step::stop;
                    if (c.byte() == ';' || ++digits > 12)
                        break;
                }
            }
            else
            {
                return Step::goOn;
            }

            c.advance();
            return Step::goOn;
        }

        const auto* const name = c.p;
        if (! c.skipPast (";"))
            return Step::stop;

        // A declared entity is expanded, also into itself without end; in text, a name that
        // starts with '<' is read as elements.
        const bool readAsElements = inText && c.p - name > 2 && *name == '<';
        return c.entitiesDeclared || readAsElements ? Step::refuse : Step::goOn;
    }

    // From the opening quote of an attribute value to past its closing one.
    Step readQuoted (Cursor& c) noexcept
    {
        const auto quote = c.byte();
        ++c.p;

        for (;;)
        {
            if (c.atEnd())
                return Step::stop;

            if (c.byte() == quote)
            {
                ++c.p;
                return Step::goOn;
            }

            if (c.byte() == '&')
            {
                const auto step = readReference (c, false);
                if (step != Step::goOn)
                    return step;
            }
            else
            {
                c.advance();
            }
        }
    }

    enum class Tag
    {
        opened,      // the reader goes on with the element's content
        complete,    // the element has no content: "/>", or the reader gave it up at an error
        nameMissing, // no element at all: the reader also ends the element it was reading
        stop,        // the reader reads no further element
        refuse
    };

    // From just after the '<' of a start tag to just after its end.
    Tag readStartTag (Cursor& c) noexcept
    {
        if (! atNameCharacter (c))
        {
            if (! skipSpace (c))
                return Tag::stop;
            if (! atNameCharacter (c))
                return Tag::nameMissing;
        }

        skipName (c);

        for (;;)
        {
            if (! skipSpace (c))
                return Tag::stop;

            if (c.startsWith ("/>"))
            {
                c.p += 2;
                return Tag::complete;
            }

            if (c.byte() == '>')
            {
                ++c.p;
                return Tag::opened;
            }

            if (! atNameCharacter (c))
                return Tag::complete;

            skipName (c);
            if (! skipSpace (c))
                return Tag::stop;

            const bool equals = c.byte() == '=';
            c.advance();
            if (! equals || ! skipSpace (c))
                return equals ? Tag::stop : Tag::complete;

            if (c.byte() != '"' && c.byte() != '\'')
                return Tag::complete;

            const auto step = readQuoted (c);
            if (step != Step::goOn)
                return step == Step::stop ? Tag::stop : Tag::refuse;
        }
    }

    // Reads the content of the innermost open element, and of its parents as their end tags
    // pass, up to and including the next start tag.
    Tag readToNextStartTag (Cursor& c, int& depth) noexcept
    {
        while (depth > 0)
        {
            const auto* const beforeSpace = c.p;
            if (! skipSpace (c))
                return Tag::stop;

            if (c.startsWith ("</"))
            {
                if (! c.skipPast (">"))
                    return Tag::stop;
                --depth;
            }
            else if (c.startsWith ("<![CDATA["))
            {
                c.p += 9;
                if (! c.skipPast ("]]>"))
                    return Tag::stop;
            }
            else if (c.byte() == '<')
            {
                ++c.p;
                return readStartTag (c);
            }
            else
            {
                // Text, which the reader reads again from before the space it skipped.
                for (c.p = beforeSpace;;)
                {
                    if (c.atEnd())
                        return Tag::stop;

                    if (c.startsWith ("<!--"))
                    {
                        c.p += 4;
                        if (! c.skipPast ("-->"))
                            return Tag::stop;
                    }
                    else if (c.byte() == '<')
                    {
                        // A processing instruction here, with text after it, sends the reader
                        // back to this point for ever.
                        if (c.p == beforeSpace)
                            return Tag::refuse;
                        break;
                    }
                    else if (c.byte() == '&')
                    {
                        const auto step = readReference (c, true);
                        if (step != Step::goOn)
                            return step == Step::stop ? Tag::stop : Tag::refuse;
                    }
                    else
                    {
                        c.advance();
                    }
                }
            }
        }

        return Tag::complete;
    }

    // The document type declaration, which the reader takes only before the root element.
    bool skipTypeDeclaration (Cursor& c) noexcept
    {
        c.p += 9;
        for (int open = 1; open > 0;)
        {
            if (c.atEnd())
                return false;
            if (c.byte() == '<')
                ++open;
            else if (c.byte() == '>')
                --open;
            c.advance();
        }
        return true;
    }
}

bool xmlNestsWithin (const char* text, int numBytes, int maxDepth)
{
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, static_cast<size_t> (juce::jmax (0, numBytes))));
    Cursor c { text, zero != nullptr ? zero : text + juce::jmax (0, numBytes) };

    if (! skipSpace (c))
        return true;

    if (c.startsWith ("<!DOCTYPE"))
    {
        if (! skipTypeDeclaration (c))
            return true;
        c.entitiesDeclared = true;
    }

    if (! skipSpace (c) || c.byte() != '<')
        return true;

    ++c.p;
    int depth = 0;

    for (auto tag = readStartTag (c);; tag = readToNextStartTag (c, depth))
    {
        switch (tag)
        {
            case Tag::stop: return true;
            case Tag::refuse: return false;
            case Tag::opened: ++depth; break;
            case Tag::nameMissing: --depth; break;
            case Tag::complete: break;
        }

        if (depth > maxDepth)
            return false;
        if (depth <= 0)
            return true;
    }
}
