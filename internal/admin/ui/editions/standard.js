// The standard edition: its id and the look of the web application.
Tovanel.editions.register({id: 'standard', theme: 'rack'});
