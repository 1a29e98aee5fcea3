# Another program on the X display for the capture tests: a real Tk program, a text editor with a
# search field and a list, as a password manager has them. Tk keeps the clipboard once it owns it.
# Commands, one a line on standard input:
#   focus [text|search|list]  gives that widget the keyboard focus (the text by default)
#   select none         selects nothing
#   select <from> <to>  selects that part of the text (text indices, as "1.0 1.15")
#   copy <text>         puts the text on the clipboard, as a password manager copies a password
# Each event is one line on standard output: "ready", "focused <widget>", "selected <what>",
# "copied <text>".
text .t -width 40 -height 5
entry .search -width 40
listbox .list -height 3 -exportselection 0
.list insert end "mail account" "bank account" "forum account"
pack .search .t .list
.t insert end "first selection\nsecond selection\n"
wm title . plumetta-tk
wm geometry . +600+500
fconfigure stdin -blocking 0
fileevent stdin readable {
    if {[gets stdin line] >= 0} {
        set words [split $line]
        set command [lindex $words 0]
        if {$command eq "focus"} {
            set widget [lindex $words 1]
            if {$widget eq ""} {
                set widget text
            }
            focus -force [dict get {text .t search .search list .list} $widget]
        } elseif {$command eq "select"} {
            .t tag remove sel 1.0 end
            if {[lindex $words 1] ne "none"} {
                .t tag add sel [lindex $words 1] [lindex $words 2]
            }
            puts "selected [lrange $words 1 end]"
            flush stdout
        } elseif {$command eq "copy"} {
            set text [join [lrange $words 1 end]]
            clipboard clear
            clipboard append $text
            puts "copied $text"
            flush stdout
        }
    } elseif {[eof stdin]} {
        exit
    }
}
bind .t <FocusIn> {puts "focused text"; flush stdout}
bind .search <FocusIn> {puts "focused search"; flush stdout}
bind .list <FocusIn> {puts "focused list"; flush stdout}
update
puts ready
flush stdout
