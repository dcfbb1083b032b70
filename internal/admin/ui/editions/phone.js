// The edition's words on the phone pages: whom a volunteer asks (the lead)
// and whom a visitor finds (the usher), from the edition modules.
import * as editioncore from './core.js';
// Every edition registers itself; a phone page that says an edition's words
// has them all.
import './standard.js';
import './church.js';
import './events.js';
import './theater.js';
import './venue.js';
import './festival.js';

var fallback = {lead: 'the band', usher: 'a staff member', a: 'a friend at FOH', mixes: 'Mixes for a friend',
  away: 'Going to play?', plan: 'show', showPage: 'Show Control'};

// {lead, usher} of the edition id; the standard edition's for an unknown one.
export function phoneWords(id) {
  var mod = editioncore.editions && editioncore.editions.module(id || 'standard');
  return (mod && mod.phone) || (editioncore.editions && (editioncore.editions.module('standard') || {}).phone) || fallback;
}
