// The main page: the edition chooser and the live monitor.
(function (T) {
  'use strict';
  T.editions.onChange(function (e) { T.setText('edition-name', e.name); });
  T.editions.attach(T.$('edition'));
  T.monitor.start();
})(window.Tovanel = window.Tovanel || {});
