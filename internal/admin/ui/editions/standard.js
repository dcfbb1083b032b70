// The standard edition: its id and the look of the web application.
import {editions} from './core.js';

editions.register({id: 'standard', theme: 'rack', phone: {lead: 'the band', usher: 'a staff member', a: 'a friend at FOH', mixes: 'Mixes for a friend', away: 'Going to play?', plan: 'show', showPage: 'Show Control'}});
