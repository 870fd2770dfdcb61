#include "gamebox/core/game_lists.h"

#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>

#include <memory>
#include <mutex>

#include "platform/fs/atomic_file.h"
#include "platform/text/text.h"

namespace plumo {
namespace {

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
const char* C(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

void initLibxml() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    // Files declared GB2312 are often written by tools that emit GBK; read them as GBK, which
    // holds all of GB2312, and write them back the same way.
    xmlAddEncodingAlias("GBK", "GB2312");
  });
}

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct CtxtFree {
  void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};
struct BufferFree {
  void operator()(xmlBuffer* b) const { xmlBufferFree(b); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// Keeps libxml2's messages off stderr while an operation runs and remembers the first one.
class ErrorCapture {
 public:
  ErrorCapture()
      : oldStructured_(xmlStructuredError),
        oldStructuredCtx_(xmlStructuredErrorContext),
        oldGeneric_(xmlGenericError),
        oldGenericCtx_(xmlGenericErrorContext) {
    xmlSetStructuredErrorFunc(this, &ErrorCapture::onError);
    xmlSetGenericErrorFunc(this, &ErrorCapture::onGeneric);
  }
  ~ErrorCapture() {
    xmlSetStructuredErrorFunc(oldStructuredCtx_, oldStructured_);
    xmlSetGenericErrorFunc(oldGenericCtx_, oldGeneric_);
  }
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;

  const std::string& first() const { return first_; }

 private:
  static void onError(void* self, xmlErrorPtr error) {
    auto* capture = static_cast<ErrorCapture*>(self);
    if (!capture->first_.empty() || !error || !error->message) return;
    std::string text = error->message;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (error->line > 0) text += " (line " + std::to_string(error->line) + ")";
    capture->first_ = text;
  }
  static void onGeneric(void*, const char*, ...) {}

  xmlStructuredErrorFunc oldStructured_;
  void* oldStructuredCtx_;
  xmlGenericErrorFunc oldGeneric_;
  void* oldGenericCtx_;
  std::string first_;
};

// How the original bytes frame the document, so the saved file looks the same outside the
// change: libxml2 rewrites the declaration, drops the byte-order mark and turns CR LF into LF.
struct Framing {
  bool asciiCompatible = false;  // GB2312/GBK/GB18030/UTF-8: the framing below applies
  std::string bom;               // UTF-8 byte-order mark, or empty
  std::string declaration;       // "<?xml ... ?>" as written, or empty
  std::string afterDeclaration;  // the white space that followed it
  bool crlf = false;             // lines end in CR LF
  bool finalNewline = true;
};

Framing framingOf(std::string_view bytes) {
  Framing f;
  if (bytes.size() >= 2 && (bytes[0] == '\0' || bytes[1] == '\0' || static_cast<unsigned char>(bytes[0]) >= 0xFE))
    return f;  // UTF-16 or UCS-4: leave all of it to libxml2
  f.asciiCompatible = true;
  std::string_view rest = bytes;
  if (rest.starts_with("\xEF\xBB\xBF")) {
    f.bom = rest.substr(0, 3);
    rest.remove_prefix(3);
  }
  if (rest.starts_with("<?xml") && rest.size() > 5 && std::string_view(" \t\r\n").find(rest[5]) != std::string_view::npos) {
    std::size_t end = rest.find("?>");
    if (end != std::string_view::npos) {
      f.declaration = rest.substr(0, end + 2);
      std::size_t ws = end + 2;
      while (ws < rest.size() && std::string_view(" \t\r\n").find(rest[ws]) != std::string_view::npos) ++ws;
      f.afterDeclaration = rest.substr(end + 2, ws - end - 2);
    }
  }
  std::size_t lf = bytes.find('\n');
  f.crlf = lf != std::string_view::npos && lf > 0 && bytes[lf - 1] == '\r';
  f.finalNewline = !bytes.empty() && bytes.back() == '\n';
  return f;
}

struct Loaded {
  DocPtr doc;
  Framing framing;
};

ListError error(ListError::Kind kind, const std::string& path, std::string detail) {
  return ListError{kind, path, std::move(detail)};
}

// Reads and parses the list. A missing file leaves `loaded.doc` null with an ok result.
ListResult load(const std::string& path, Loaded& loaded) {
  std::string bytes, why;
  switch (platform::fs::readFileContents(path, bytes, &why)) {
    case platform::fs::FileRead::Missing:
      return {};
    case platform::fs::FileRead::Failed:
      return error(ListError::Kind::Unreadable, path, why);
    case platform::fs::FileRead::Ok:
      break;
  }
  initLibxml();
  ErrorCapture capture;
  std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(xmlNewParserCtxt());
  if (!ctxt) return error(ListError::Kind::Unreadable, path, "out of memory");
  // No blank-node removal: the layout between items is kept. No network, no external DTD, no
  // entity expansion: a list is plain data.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  DocPtr doc(xmlCtxtReadMemory(ctxt.get(), bytes.data(), static_cast<int>(bytes.size()), path.c_str(), nullptr, options));
  if (!doc || !ctxt->wellFormed || !xmlDocGetRootElement(doc.get())) {
    std::string detail = capture.first().empty() ? "not a well-formed XML document" : capture.first();
    return error(ListError::Kind::Malformed, path, detail);
  }
  loaded.doc = std::move(doc);
  loaded.framing = framingOf(bytes);
  return {};
}

// The document in its declared encoding, framed like the original.
ListResult save(const std::string& path, const Loaded& loaded) {
  const Framing& f = loaded.framing;
  xmlDoc* doc = loaded.doc.get();
  const char* encoding = doc->encoding ? C(doc->encoding) : "UTF-8";

  ErrorCapture capture;
  std::unique_ptr<xmlBuffer, BufferFree> buffer(xmlBufferCreate());
  if (!buffer) return error(ListError::Kind::WriteFailed, path, "out of memory");
  int options = f.asciiCompatible ? XML_SAVE_NO_DECL : 0;
  xmlSaveCtxt* saver = xmlSaveToBuffer(buffer.get(), encoding, options);
  if (!saver) return error(ListError::Kind::WriteFailed, path, std::string("cannot write the encoding ") + encoding);
  long written = xmlSaveDoc(saver, doc);
  int closed = xmlSaveClose(saver);
  if (written < 0 || closed < 0 || !capture.first().empty()) {
    std::string detail = capture.first().empty() ? std::string("cannot write the encoding ") + encoding : capture.first();
    return error(ListError::Kind::WriteFailed, path, detail);
  }

  std::string body(C(xmlBufferContent(buffer.get())), static_cast<std::size_t>(xmlBufferLength(buffer.get())));
  std::string out;
  if (f.asciiCompatible) {
    if (!f.finalNewline && !body.empty() && body.back() == '\n') body.pop_back();
    out = f.bom + f.declaration + f.afterDeclaration;
    if (!f.crlf) {
      out += body;
    } else {
      // The parser turned every CR LF into LF; a CR in content is written as "&#13;", so each
      // LF here is a line break of the layout. No byte of these encodings' multi-byte
      // characters is an LF.
      out.reserve(out.size() + body.size() + body.size() / 16);
      for (char c : body) {
        if (c == '\n') out += '\r';
        out += c;
      }
    }
  } else {
    out = std::move(body);
  }
  std::string why;
  if (!platform::fs::replaceFileContents(path, out, &why)) return error(ListError::Kind::WriteFailed, path, why);
  return {};
}

// Well-formed UTF-8 holding only characters XML 1.0 allows.
bool isXmlText(std::string_view s) {
  while (!s.empty()) {
    char32_t cp;
    std::size_t len = platform::decodeUtf8Character(s, cp);
    if (len == 0) return false;
    if (cp < 0x20 && cp != 0x09 && cp != 0x0A && cp != 0x0D) return false;
    if (cp == 0xFFFE || cp == 0xFFFF) return false;
    s.remove_prefix(len);
  }
  return true;
}

bool isItem(const xmlNode* node) {
  if (node->type != XML_ELEMENT_NODE) return false;
  std::string name;
  if (node->ns && node->ns->prefix) name = std::string(C(node->ns->prefix)) + ":";
  name += C(node->name);
  if (name.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "item"[i]) return false;
  }
  return true;
}

// Whether the attribute's value (empty when missing) equals WANTED.
bool attributeEquals(xmlNode* node, const char* name, const std::string& wanted) {
  xmlAttr* attr = xmlHasNsProp(node, X(name), nullptr);
  if (!attr || !attr->children) return wanted.empty();
  const xmlNode* text = attr->children;
  if (text->type == XML_TEXT_NODE && !text->next && text->content) return wanted == C(text->content);  // the usual case
  xmlChar* value = xmlGetNoNsProp(node, X(name));  // entity references in the value
  bool equal = wanted == (value ? C(value) : "");
  xmlFree(value);
  return equal;
}

bool isBlankText(const xmlNode* node) {
  if (!node || node->type != XML_TEXT_NODE || !node->content) return false;
  for (const xmlChar* p = node->content; *p; ++p)
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') return false;
  return true;
}

// A new "item" after the last child element, laid out like the existing ones: the white space
// that precedes the last element is repeated before it, and the root's closing white space
// stays last.
xmlNode* appendItem(xmlNode* root) {
  xmlNode* item = xmlNewDocNode(root->doc, nullptr, X("item"), nullptr);
  if (!item) return nullptr;
  xmlNode* trailing = isBlankText(root->last) ? root->last : nullptr;
  xmlNode* lastElement = nullptr;
  for (xmlNode* n = root->last; n; n = n->prev)
    if (n->type == XML_ELEMENT_NODE) {
      lastElement = n;
      break;
    }
  std::string indent;
  if (lastElement && isBlankText(lastElement->prev)) {
    indent = C(lastElement->prev->content);
  } else if (!lastElement && trailing) {
    indent = std::string(C(trailing->content)) + "  ";  // an empty list: one step in from the root
  }
  // The element goes in first: libxml2 merges a text node added next to another text node.
  if (trailing)
    xmlAddPrevSibling(trailing, item);
  else
    xmlAddChild(root, item);
  if (!indent.empty()) {
    if (xmlNode* before = xmlNewDocText(root->doc, X(indent.c_str()))) xmlAddPrevSibling(item, before);
  }
  return item;
}

std::string spacesFor20(std::string_view url) {
  std::string key;
  key.reserve(url.size());
  for (std::size_t i = 0; i < url.size(); ++i) {
    if (url.compare(i, 3, "%20") == 0) {
      key += ' ';
      i += 2;
    } else {
      key += url[i];
    }
  }
  return key;
}

}  // namespace

ListResult AddListItem(const std::string& path, const ListItem& item, std::string_view urlOverride) {
  const std::string_view url = urlOverride.empty() ? item.url : urlOverride;
  Loaded loaded;
  if (ListResult r = load(path, loaded); !r || !loaded.doc) return r;
  if (!isXmlText(item.name) || !isXmlText(url))
    return error(ListError::Kind::BadValue, path, "a name or URL that XML cannot hold");

  xmlNode* root = xmlDocGetRootElement(loaded.doc.get());
  const std::string txt(item.name);
  xmlNode* target = nullptr;
  for (xmlNode* n = root->children; n && !target; n = n->next)
    if (isItem(n) && attributeEquals(n, "txt", txt)) target = n;
  if (!target) target = appendItem(root);
  if (!target) return error(ListError::Kind::WriteFailed, path, "out of memory");
  if (!txt.empty()) xmlSetProp(target, X("txt"), X(txt.c_str()));
  if (!url.empty()) xmlSetProp(target, X("url"), X(std::string(url).c_str()));
  return save(path, loaded);
}

ListResult RemoveListItem(const std::string& path, std::string_view url) {
  Loaded loaded;
  if (ListResult r = load(path, loaded); !r || !loaded.doc) return r;
  xmlNode* root = xmlDocGetRootElement(loaded.doc.get());
  auto firstWithUrl = [root](const std::string& key) -> xmlNode* {
    for (xmlNode* n = root->children; n; n = n->next)
      if (isItem(n) && attributeEquals(n, "url", key)) return n;
    return nullptr;
  };
  xmlNode* n = firstWithUrl(spacesFor20(url));
  // The list page's links reach us percent-encoded beyond the spaces: a local path with Chinese
  // characters (a downloaded game's file keeps the server's name) would never match otherwise.
  // Tried only after the address as it came, which an item stored percent-encoded matches.
  if (!n) {
    std::string decoded = platform::percentDecode(url);
    if (decoded != url && isXmlText(decoded)) n = firstWithUrl(decoded);
  }
  if (!n) return {};
  // Its indentation goes with it, so adding and removing an item leaves the file as it was.
  if (isBlankText(n->prev)) {
    xmlNode* blank = n->prev;
    xmlUnlinkNode(blank);
    xmlFreeNode(blank);
  }
  xmlUnlinkNode(n);
  xmlFreeNode(n);
  return save(path, loaded);
}

}  // namespace plumo
