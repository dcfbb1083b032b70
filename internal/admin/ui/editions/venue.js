// The venue edition: its id and the look of the web application.
import {editions} from './core.js';

editions.register({id: 'venue', theme: 'titanium', phone: {lead: 'the house engineer', usher: 'a staff member', a: 'a house tech', mixes: 'Phone mixes', away: 'Stepping away?', plan: 'show', showPage: 'Show Control'}});
