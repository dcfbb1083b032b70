// The venue edition: its id and the look of the web application.
Tovanel.editions.register({id: 'venue', theme: 'titanium', phone: {lead: 'the house engineer', usher: 'a staff member'}});
