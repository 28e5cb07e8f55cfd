// SPDX-License-Identifier: Apache-2.0
// The course linter reads the pages and style sheets of any course it is
// given: arbitrary bytes must end in a result, read as a page (through the
// HTML5 parser), as a style sheet and as a srcset value, and the result must
// hold together: every address lies on a line of its text, and every srcset
// candidate is a non-empty address without white space or a leading or
// trailing comma.

#include "FuzzSupport.h"
#include "PageReferences.h"

namespace {

int lineCount(const QString& text)
{
    // A lone carriage return ends a line for the HTML parser as well.
    return text.count(QLatin1Char('\n')) + text.count(QLatin1Char('\r')) + 1;
}

void checkLines(const QVector<PageReferences::Reference>& refs, int first, int last)
{
    for (const PageReferences::Reference& ref : refs) {
        if (ref.line < first || ref.line > last)
            abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(fuzz::quietMessages);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    // Every byte, NULs included: the page parser reads them all too.
    const QString text = QString::fromUtf8(bytes.constData(), bytes.size());

    const PageReferences::Page page = PageReferences::html(bytes);
    checkLines(page.references, 1, lineCount(text));

    checkLines(PageReferences::css(text, 7), 7, 7 + text.count(QLatin1Char('\n')));

    for (const QString& url : PageReferences::srcsetUrls(text)) {
        if (url.isEmpty() || url.startsWith(QLatin1Char(',')) || url.endsWith(QLatin1Char(',')))
            abort();
        for (const QChar c : url) {
            if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')
                || c == QLatin1Char('\f'))
                abort();
        }
    }
    return 0;
}
