// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

// The addresses a course page or style sheet makes the browser load, found
// as a browser finds them: pages are parsed by an HTML5 parser (gumbo), so
// script text, comments, <textarea> and <title> text are never read as
// markup and character references in attribute values are decoded. Read:
// the attributes that name resources (src, href, srcset and imagesrcset with
// each candidate, poster, <object data>, the legacy background), url() and
// @import of <style> elements and style attributes, and of style sheets.
// Plain functions over outside bytes; any input gives a result.
namespace PageReferences {

struct Reference {
    int line = 0;  // 1-based line of the page or sheet
    QString text;  // the address as the browser reads it, not trimmed
};

struct Page {
    // The href of the page's first <base href>; null when it has none.
    QString base;
    QVector<Reference> references;
    // The page has more tags than are read (and nothing was read): the
    // parser's time grows with the square of the nesting depth, and it
    // crashes on deeply nested formatting elements.
    bool tooLarge = false;
};

constexpr int kMaxTags = 50000;

Page html(const QByteArray& page);

// firstLine: the line the text starts on within its file.
QVector<Reference> css(const QString& text, int firstLine = 1);

// The candidate addresses of a srcset value, in order, without their
// width and density descriptors.
QStringList srcsetUrls(const QString& value);

} // namespace PageReferences
