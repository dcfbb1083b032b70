// The monitor pack of a musician's own mix page: the sections the page
// draws between where the show is and "Talk to sound". A section is a
// function (view, api) that answers a node, or null to draw nothing;
// api.send(changes, what) and api.post(route, body) go through the page's
// own way to the rig. The page draws every registered section in order.
(function (T) {
  'use strict';

  var sections = [];
  T.mePack = {
    add: function (section) { sections.push(section); },
    draw: function (view, api) {
      var out = [];
      sections.forEach(function (s) {
        var node = s(view, api);
        if (node) out.push(node);
      });
      return out;
    }
  };
})(window.Tovanel = window.Tovanel || {});
