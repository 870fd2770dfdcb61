// <object classid="clsid:{...}"> elements of a document, as the browser gave them to pages:
// once the document is parsed (before the page's own DOMContentLoaded listeners run), each
// such element of a document that may create components gets its component, and the element
// itself scripts it: `x.Update(...)`, `x.Status`, `x.attachEvent("onUpdateResult", fn)`; the
// element's own DOM members keep their meaning. The component's members are found behind the
// element's prototype, so names are matched without regard to case, as for `new ActiveXObject`.
// `<script for="x" event="UpdateResult(r)">...</script>` blocks (which the browser engine does
// not run) become handlers of x's events, attached in document order.
//
// In a document that may not create components the elements stay inert: no component, no
// error. A component that cannot be created leaves its element inert and says why on stderr.
#pragma once

#include "gamebox/web_extension/page_site.h"

namespace plumo {

// Arranges the above in the site's context; called when the document's window object is made,
// before any of its scripts runs.
void InstallObjectElements(PageSite& site);

}  // namespace plumo
