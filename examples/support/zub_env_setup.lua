-- Environment set-up of every script state of the example instrument: the random source of the
-- scripts starts from the clock, and numbers print in the classic form.
math.randomseed(os.time())
return true
