// The standard edition: its id and the look of the web application.
Tovanel.editions.register({id: 'standard', theme: 'rack', phone: {lead: 'the band', usher: 'a staff member'}});
