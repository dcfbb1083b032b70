// The edition's words on the phone pages: whom a volunteer asks (the lead)
// and whom a visitor finds (the usher), from the edition modules.
(function (T) {
  'use strict';

  var fallback = {lead: 'the band', usher: 'a staff member', a: 'a friend at FOH', mixes: 'Mixes for a friend',
    away: 'Going to play?', plan: 'show', showPage: 'Show Control'};

  // {lead, usher} of the edition id; the standard edition's for an unknown one.
  T.phoneWords = function (id) {
    var mod = T.editions && T.editions.module(id || 'standard');
    return (mod && mod.phone) || (T.editions && (T.editions.module('standard') || {}).phone) || fallback;
  };
})(window.Tovanel = window.Tovanel || {});
