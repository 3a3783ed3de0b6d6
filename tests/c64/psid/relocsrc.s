; Relocation fixture: every kind of reference the relocator moves.
        .segment "CODE"
start:  jmp main
        jsr sub
table:  .word start, main, sub, table + 2
main:   lda table
        sta table + 1, x
        lda table, y
        ldx #<sub
        ldy #>sub
        lda #<(table + 300)
        ldx #>(table + 300)
        ; JMP (vector), given as its bytes: the linker cannot check where a
        ; relocatable image's vector lies; its offset in the image tells
        ; (the image is moved by whole pages), checked below.
        .byte $6c
        .word vector
sub:    rts
vector: .word sub
.if <(vector - start) = $ff
        .error "JMP vector straddles a page"
.endif
        .res 280, $ea
far:    lda far
        jmp start
